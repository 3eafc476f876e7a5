#pragma once
// The messaging app's sharing kit: the screens hand it a message to send to a chat (scene 0) or
// to the moments timeline (scene 1). On Linux the back end is an outbox folder (OutboxShareKit);
// tests may install their own. Used on the main thread.

#include <memory>
#include <string>

namespace samblor {

struct MessagingMediaMessage {
  enum class Kind { AppExtension, WebPage };
  std::string title;
  std::string description;
  std::string thumbData;  // JPEG bytes, may be empty
  Kind kind = Kind::AppExtension;
  // Application-extension object: the share info text, a link and a file.
  std::string extInfo;
  std::string url;
  std::string fileData;
  // Web-page object: the page's address.
  std::string webpageUrl;
};

struct SendMessageToMessagingAppReq {
  static constexpr int kSceneSession = 0;   // a chat
  static constexpr int kSceneTimeline = 1;  // the moments timeline
  bool bText = false;
  std::string text;  // the message when bText is set
  MessagingMediaMessage message;
  int scene = kSceneSession;
};

class MessagingShareKit {
 public:
  virtual ~MessagingShareKit() = default;
  // False when the messaging app cannot take the request (it is missing).
  virtual bool sendReq(const SendMessageToMessagingAppReq& request) = 0;

  // The kit in use: the outbox unless one was installed.
  static std::shared_ptr<MessagingShareKit> shared();
  // nullptr restores the outbox.
  static void setShared(std::shared_ptr<MessagingShareKit> kit);
};

}  // namespace samblor
