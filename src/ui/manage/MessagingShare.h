#pragma once
// One share of a device channel through the messaging app, as the main screen and the device
// screen make it: a share whose texts hand out the device's login asks the user first; a moments
// share registers its link with the account service ("geturl.php") before the message goes to
// the kit. The result says whether the kit took the message, refused it (the messaging app is
// missing: the caller shows "WeChat_NOT_INS") or the user declined.

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "base/utilities/AccountRequest.h"
#include "ui/manage/DeviceShareTexts.h"

namespace samblor {

class MessagingShare {
 public:
  enum class Result { Sent, Refused, Declined };
  using Done = std::function<void(Result)>;
  using RequestSender = std::function<HttpRequestId(const std::string& script, const std::vector<AccountField>& fields,
                                                    std::function<void(const AccountReply&)> done)>;

  static constexpr const char* kQuestionKey = "SHARE_LOGIN_QUESTION";
  static constexpr const char* kShareButtonKey = "SHARE_ANYWAY";

  // `scene` is SendMessageToMessagingAppReq::kSceneSession or kSceneTimeline; `thumbData` the
  // JPEG thumbnail (may be empty). `done` runs on the main thread, once.
  static void share(const ShareEdition& edition, const SharedDeviceFields& fields, int scene, std::string thumbData,
                    Done done, RequestSender sender = {});

  // The request that share() hands to the kit, from the settings and user defaults.
  static SendMessageToMessagingAppReq requestFor(const ShareEdition& edition, const SharedDeviceFields& fields, int scene);
  // The field-ciphered share link of the fields (the registration's and the page's value).
  static std::string cipheredLinkFor(const SharedDeviceFields& fields);

  // The message thumbnail: the picture at `path` drawn at `size` (its own size when empty) as a
  // JPEG of `quality` (0 to 100); when it does not read or its JPEG is larger than the kit takes,
  // the bundle image "Icon.png" at its own size with `fallbackQuality`; "" when that is too large.
  static constexpr size_t kMaxThumbBytes = 16384;
  static std::string thumbnail(const QString& path, const QSize& size, int quality, int fallbackQuality);
  static std::string jpeg(const QImage& image, int quality);
};

}  // namespace samblor
