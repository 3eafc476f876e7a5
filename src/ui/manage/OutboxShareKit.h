#pragma once
// The sharing kit's Linux back end: every request becomes one property-list file in the outbox
// folder ("shareOutbox" setting, else "<data root>/Outbox"), named "message-NNNNNN.plist" in
// sending order, for whatever delivers messages to pick up. A shared device's login travels in
// the share texts, so the folder is private to the user (0700) and the files too (0600).
//
// File: a dictionary with "scene" (integer), "bText" (boolean), "text", and "message": "title",
// "description", "thumbData" (data), "kind" ("appExtension" or "webPage"), then "extInfo", "url",
// "fileData" (data) for an extension object or "webpageUrl" for a web page.

#include <string>

#include "platform/PropertyList.h"
#include "ui/manage/MessagingShareKit.h"

namespace samblor {

class OutboxShareKit : public MessagingShareKit {
 public:
  static constexpr int kMaxMessages = 999999;

  // An empty folder means the setting or the default.
  explicit OutboxShareKit(std::string folder = {});

  bool sendReq(const SendMessageToMessagingAppReq& request) override;

  std::string folder() const;
  static std::string defaultFolder();
  static PropertyList propertyListForRequest(const SendMessageToMessagingAppReq& request);

 private:
  std::string folder_;
};

}  // namespace samblor
