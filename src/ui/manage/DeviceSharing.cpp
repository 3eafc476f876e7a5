/*
 * Picks a share's thumbnail and carries an alarm switch from record to outcome: the arm or disarm
 * record is enciphered into a request address, the reply is deciphered with the push key and cut
 * down to one character, and that character selects the alert and the new alarm state.
 */
#include "ui/manage/DeviceSharing.h"

#include "base/utilities/Base64_Rc4.h"
#include "base/utilities/UrlEncode.h"

namespace samblor::DeviceSharing {

std::string chooseThumbnail(const std::string& frameJpeg, const std::string& iconJpeg) {
  if (!frameJpeg.empty() && frameJpeg.size() <= kMaxThumbnailBytes) return frameJpeg;
  if (!iconJpeg.empty() && iconJpeg.size() <= kMaxThumbnailBytes) return iconJpeg;
  return {};
}

std::string armRecord(const std::string& accessKey, const Device& d, const std::string& token) {
  return accessKey + "|" + d.udid() + "|" + d.name() + "|" + token + "|1|1|1|Tesma.pem";
}

std::string disarmRecord(const std::string& accessKey, const Device& d, const std::string& token) {
  return accessKey + "|" + d.udid() + "|" + token + "|0|Tesma.pem";
}

std::string alarmRequestURL(const std::string& pushBase, const std::string& record, const std::string& pushKey) {
  return pushBase + "/pd.php?c=" + urlEncode(Base64_Rc4::base64_rc4_encode(record, pushKey));
}

std::optional<char> alarmReplyCode(std::string_view body, const std::string& pushKey) {
  // The cut comes before the length limit, so the 1023 bytes are counted from after the line
  // break, in the still enciphered text.
  if (const size_t crlf = body.find("\r\n"); crlf != std::string_view::npos) body.remove_prefix(crlf + 2);
  if (body.size() > 1023) body = body.substr(0, 1023);
  const auto text = Base64_Rc4::base64_rc4_decode(body, pushKey);
  if (!text || text->empty()) return std::nullopt;
  const size_t at = text->find("result=");
  // "result=" is 7 characters, so in "result=2" the code is at index 7 of 8.
  if (at == std::string::npos || at + 7 >= text->size()) return std::nullopt;
  return (*text)[at + 7];
}

AlarmOutcome alarmOutcome(char code) {
  switch (code) {
    case '-': return {"Err_communication", std::nullopt};
    case '1':
    case '2': return {"StartAlarm_Success", true};
    case '3': return {"Failed_AddAlarm", false};
    case '4': return {"LOGOUT_Success", false};
    // A failed logout leaves the alarm on.
    case '5': return {"LOGOUT_Failed", true};
    default: return {};
  }
}

}  // namespace samblor::DeviceSharing
