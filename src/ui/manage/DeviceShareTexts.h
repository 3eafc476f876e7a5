#pragma once
// The texts by which a device channel is shared through the messaging app: the share link
// ("<scheme>://shareinfo/<id>/<udid>/<name>/<user>/<password>/<channel>"), the share info text
// ("<label>|<share id>|<id>|<udid>|<name>|<user>|<password>|<channel>"), the moments page address
// and the message descriptions, for the main screen's and the device screen's editions, and the
// readers of the link and the info text.
//
// Escaping: every text field of the link is percent-encoded, so a "/" in a name or password no
// longer splits the path and the link is a valid URL; in the info text a "|" or "%" of a field is
// written as "%7C" or "%25" (ordinary values are unchanged). The ciphered link is Base64, whose
// "+", "/" and "=" are percent-encoded where it goes into the page's query.

#include <optional>
#include <string>
#include <string_view>

#include "ui/manage/MessagingShareKit.h"

namespace samblor {

class Device;

struct ShareEdition {
  const char* label;               // field 0 of the info text
  const char* idPrefix;            // share id prefix, followed by "yyyyMMddHHmmss"
  const char* chatDescription;     // "%@" account id, then "%@" cloud id
  const char* momentsDescription;
  bool momentsOnSharePage;         // the page is on the share page service, else the account service

  static const ShareEdition& mainScreen();
  static const ShareEdition& deviceScreen();
};

struct SharedDeviceFields {
  int deviceId = 0;
  std::string udid;
  std::string name;
  std::string userName;
  std::string password;
  int channel = 0;

  static SharedDeviceFields fromDevice(const Device& device, int channel);
  // A share that hands out the device's login: the user is asked first.
  bool carriesCredentials() const { return !userName.empty() || !password.empty(); }
};

class DeviceShareTexts {
 public:
  static constexpr size_t kFileDataSize = 102400;

  static std::string shareLink(const std::string& scheme, const SharedDeviceFields& fields);
  // The fields of a share link; nothing unless its host is "shareinfo" and its path has exactly
  // seven parts (the first empty).
  static std::optional<SharedDeviceFields> parseShareLink(std::string_view link);

  // `timeText` is the local time as "yyyyMMddHHmmss" (now when empty).
  static std::string shareInfoText(const ShareEdition& edition, const SharedDeviceFields& fields,
                                   const std::string& timeText = {});
  // The fields of a share info text; nothing unless it has exactly eight fields.
  static std::optional<SharedDeviceFields> parseShareInfoText(std::string_view text);

  // The share link field-ciphered with the account service's key.
  static std::string cipheredLink(const std::string& link, std::string_view cipherKey);
  // "<base>/geturl.php?url=<ciphered link, percent-encoded>".
  static std::string momentsPageUrl(const std::string& base, const std::string& cipheredLink);
  // The format with its two "%@" replaced by the account id and the cloud id.
  static std::string description(const char* format, const std::string& accountId, const std::string& udid);

  // The whole requests for the kit (thumbnail left to the caller).
  static SendMessageToMessagingAppReq chatRequest(const ShareEdition& edition, const SharedDeviceFields& fields,
                                                  const std::string& title, const std::string& accountId,
                                                  const std::string& storeLink, const std::string& timeText = {});
  static SendMessageToMessagingAppReq momentsRequest(const ShareEdition& edition, const SharedDeviceFields& fields,
                                                     const std::string& title, const std::string& accountId,
                                                     const std::string& pageUrl);

  // Local time as "yyyyMMddHHmmss".
  static std::string currentTimeText();
  // "%7C" for "|" and "%25" for "%"; the reverse.
  static std::string escapeInfoField(std::string_view text);
  static std::string percentDecode(std::string_view text);
};

}  // namespace samblor
