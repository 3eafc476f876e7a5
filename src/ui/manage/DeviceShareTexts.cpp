/*
 * Builds the link, info text and message requests that share a device channel, and reads the first
 * two back into fields. Both readers split the text while its parts are still escaped, check the
 * part count, then use one common field reader that decodes. For a moments share the link is
 * enciphered and encoded into a page address, which the caller passes to the moments request; a
 * chat share carries the info text itself. Nothing is kept between calls.
 */
#include "ui/manage/DeviceShareTexts.h"

#include <ctime>
#include <vector>

#include "base/utilities/AccountRequest.h"
#include "base/utilities/Base64_Rc4.h"
#include "base/utilities/SplitText.h"
#include "base/utilities/UrlEncode.h"
#include "device/Device.h"

namespace samblor {

namespace {

// Gives -1 for a character that is not a hex digit, so that it can't be mistaken for the value 0;
// 'C' gives 12.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string replaceFirst(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// The six device fields of a link or info text, starting at part `first`.
SharedDeviceFields fieldsFrom(const std::vector<std::string_view>& parts, size_t first) {
  // The caller must have checked the part count, as six parts are read from `first` on: 1 to 6 of
  // the link's seven, 2 to 7 of the info text's eight.
  SharedDeviceFields f;
  f.deviceId = AccountReply::decimalPrefix(parts[first]);
  f.udid = DeviceShareTexts::percentDecode(parts[first + 1]);
  f.name = DeviceShareTexts::percentDecode(parts[first + 2]);
  f.userName = DeviceShareTexts::percentDecode(parts[first + 3]);
  f.password = DeviceShareTexts::percentDecode(parts[first + 4]);
  f.channel = AccountReply::decimalPrefix(parts[first + 5]);
  return f;
}

}  // namespace

const ShareEdition& ShareEdition::mainScreen() {
  static const ShareEdition e{"NORVESTA share info", "kav", "NORVESTA用户%@邀请你您观看%@视频",
                              "NORVESTA用户%@邀请你您观看%@视频", true};
  return e;
}

const ShareEdition& ShareEdition::deviceScreen() {
  static const ShareEdition e{"KELDA share info", "KELDA", "KELDA用户%@邀请你您观看%@视频",
                              "samblor用户%@邀请你您观看%@视频", false};
  return e;
}

SharedDeviceFields SharedDeviceFields::fromDevice(const Device& device, int channel) {
  SharedDeviceFields f;
  f.deviceId = device.deviceId();
  f.udid = device.udid();
  f.name = device.name();
  f.userName = device.userName();
  f.password = device.password();
  f.channel = channel;
  return f;
}

// A "%" not followed by two hex digits is kept as it stands. There is one pass only, so "%257C"
// gives "%7C" and not "|".
std::string DeviceShareTexts::percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The "%" is escaped along with the "|", or a name that really holds "%7C" would come back as "|";
// "a|b%" gives "a%7Cb%25".
std::string DeviceShareTexts::escapeInfoField(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += "%7C";
    else if (c == '%') out += "%25";
    else out.push_back(c);
  }
  return out;
}

std::string DeviceShareTexts::currentTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Fourteen digits and the terminating zero take 15 of the 16 bytes.
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return buf;
}

std::string DeviceShareTexts::shareLink(const std::string& scheme, const SharedDeviceFields& f) {
  return scheme + "://shareinfo/" + std::to_string(f.deviceId) + "/" + urlEncode(f.udid) + "/" + urlEncode(f.name) +
         "/" + urlEncode(f.userName) + "/" + urlEncode(f.password) + "/" + std::to_string(f.channel);
}

std::optional<SharedDeviceFields> DeviceShareTexts::parseShareLink(std::string_view link) {
  const size_t schemeEnd = link.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  std::string_view rest = link.substr(schemeEnd + 3);
  // Without a "?" or "#" the search gives npos, and substr then keeps the whole rest.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (host != "shareinfo" || slash == std::string_view::npos) return std::nullopt;
  // The path is split while still encoded, so an encoded "/" stays inside its part.
  const auto parts = splitView(rest.substr(slash), '/');
  // The path still starts with its "/", so "/12/u/n/a/p/0" splits into an empty part and the six
  // fields, seven in all.
  if (parts.size() != 7) return std::nullopt;
  return fieldsFrom(parts, 1);
}

std::string DeviceShareTexts::shareInfoText(const ShareEdition& edition, const SharedDeviceFields& f,
                                            const std::string& timeText) {
  const std::string time = timeText.empty() ? currentTimeText() : timeText;
  return std::string(edition.label) + "|" + edition.idPrefix + time + "|" + std::to_string(f.deviceId) + "|" +
         escapeInfoField(f.udid) + "|" + escapeInfoField(f.name) + "|" + escapeInfoField(f.userName) + "|" +
         escapeInfoField(f.password) + "|" + std::to_string(f.channel);
}

// The label and share id are not compared, so a text of either edition is read; the device fields
// start at part 2.
std::optional<SharedDeviceFields> DeviceShareTexts::parseShareInfoText(std::string_view text) {
  const auto fields = splitView(text, '|');
  if (fields.size() != 8) return std::nullopt;
  return fieldsFrom(fields, 2);
}

std::string DeviceShareTexts::cipheredLink(const std::string& link, std::string_view cipherKey) {
  return Base64_Rc4::base64_rc4_encode(link, cipherKey);
}

std::string DeviceShareTexts::momentsPageUrl(const std::string& base, const std::string& ciphered) {
  return base + "/geturl.php?url=" + urlEncode(ciphered);
}

// The order follows the placeholders: the inner call uses up the first "%@" for the account id,
// which leaves the second for the cloud id.
std::string DeviceShareTexts::description(const char* format, const std::string& accountId, const std::string& udid) {
  return replaceFirst(replaceFirst(format, "%@", accountId), "%@", udid);
}

SendMessageToMessagingAppReq DeviceShareTexts::chatRequest(const ShareEdition& edition, const SharedDeviceFields& f,
                                                           const std::string& title, const std::string& accountId,
                                                           const std::string& storeLink, const std::string& timeText) {
  SendMessageToMessagingAppReq req;
  req.scene = SendMessageToMessagingAppReq::kSceneSession;
  req.bText = false;
  req.message.title = title;
  req.message.description = description(edition.chatDescription, accountId, f.udid);
  req.message.kind = MessagingMediaMessage::Kind::AppExtension;
  req.message.extInfo = shareInfoText(edition, f, timeText);
  req.message.url = storeLink;
  // The count constructor is needed for zero bytes: it gives a string of 102400 of them, where a C
  // string would end at the first.
  req.message.fileData = std::string(kFileDataSize, '\0');
  return req;
}

// Only the cloud id is taken from the fields, for the description; the rest of the share has to be
// in `pageUrl` already.
SendMessageToMessagingAppReq DeviceShareTexts::momentsRequest(const ShareEdition& edition, const SharedDeviceFields& f,
                                                              const std::string& title, const std::string& accountId,
                                                              const std::string& pageUrl) {
  SendMessageToMessagingAppReq req;
  req.scene = SendMessageToMessagingAppReq::kSceneTimeline;
  req.bText = false;
  req.message.title = title;
  req.message.description = description(edition.momentsDescription, accountId, f.udid);
  req.message.kind = MessagingMediaMessage::Kind::WebPage;
  req.message.webpageUrl = pageUrl;
  return req;
}

}  // namespace samblor
