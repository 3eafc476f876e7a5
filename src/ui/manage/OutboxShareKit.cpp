/*
 * Holds the process-wide sharing kit and the default one, which stores each request as a numbered
 * property list in an outbox folder. shared() creates the default when none is installed, both at
 * first use and after setShared(nullptr). Sending makes the folder, looks for a free number and
 * writes the file atomically; it returns false when the folder or file cannot be made or the
 * numbers run out.
 */
#include "ui/manage/OutboxShareKit.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace samblor {

namespace {
std::mutex& kitMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<MessagingShareKit>& installedKit() {
  static std::shared_ptr<MessagingShareKit> kit;
  return kit;
}
bool exists(const std::string& path) {
  struct stat st{};
  // Any error other than ENOENT counts as existing, so a name that cannot be examined is passed
  // over. lstat does not follow links, so a dangling link also occupies its name.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}
}  // namespace

std::shared_ptr<MessagingShareKit> MessagingShareKit::shared() {
  std::lock_guard<std::mutex> lock(kitMutex());
  // Check and creation share one lock; otherwise two first callers could each make a kit.
  if (!installedKit()) installedKit() = std::make_shared<OutboxShareKit>();
  return installedKit();
}

void MessagingShareKit::setShared(std::shared_ptr<MessagingShareKit> kit) {
  std::lock_guard<std::mutex> lock(kitMutex());
  // A caller that already holds the previous kit keeps it alive through its own shared_ptr.
  installedKit() = std::move(kit);
}

OutboxShareKit::OutboxShareKit(std::string folder) : folder_(std::move(folder)) {}

std::string OutboxShareKit::defaultFolder() {
  const std::string configured = Settings::shared().string("shareOutbox");
  return configured.empty() ? Paths::dataRoot() + "/Outbox" : configured;
}

// Without a folder of its own the kit reads the setting again at each send.
std::string OutboxShareKit::folder() const { return folder_.empty() ? defaultFolder() : folder_; }

PropertyList OutboxShareKit::propertyListForRequest(const SendMessageToMessagingAppReq& request) {
  const MessagingMediaMessage& m = request.message;
  PropertyList message = PropertyList::dict();
  message.set("title", m.title);
  message.set("description", m.description);
  message.set("thumbData", PropertyList::data(m.thumbData));
  // Only the fields of the message's own kind are written, so extInfo set on a web page is left
  // out.
  if (m.kind == MessagingMediaMessage::Kind::WebPage) {
    message.set("kind", "webPage");
    message.set("webpageUrl", m.webpageUrl);
  } else {
    message.set("kind", "appExtension");
    message.set("extInfo", m.extInfo);
    message.set("url", m.url);
    message.set("fileData", PropertyList::data(m.fileData));
  }
  PropertyList out = PropertyList::dict();
  out.set("scene", PropertyList::integer(request.scene));
  out.set("bText", PropertyList::boolean(request.bText));
  out.set("text", request.text);
  out.set("message", message);
  return out;
}

bool OutboxShareKit::sendReq(const SendMessageToMessagingAppReq& request) {
  const std::string dir = folder();
  if (!Paths::makeFolders(dir)) {
    SLOG_ERROR("Share outbox unavailable: %s", dir.c_str());
    return false;
  }
  ::chmod(dir.c_str(), 0700);
  // The next free number keeps the sending order; a name taken meanwhile is skipped.
  for (int n = 1; n <= kMaxMessages; ++n) {
    // Even a ten-digit number needs just 26 bytes with the terminator.
    char name[32];
    std::snprintf(name, sizeof name, "/message-%06d.plist", n);
    const std::string path = dir + name;
    // With 000001 and 000002 present, the message becomes 000003.
    if (exists(path)) continue;
    const std::string bytes = PropertyList::serialize(propertyListForRequest(request), PlistFormat::Xml);
    Error error;
    if (!writeFileAtomically(path, bytes, &error, 0600)) {
      SLOG_ERROR("Share outbox: could not write %s", path.c_str());
      return false;
    }
    return true;
  }
  SLOG_ERROR("Share outbox full: %s", dir.c_str());
  return false;
}

}  // namespace samblor
