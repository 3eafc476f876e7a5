// The application delegate's push notifications: token delivery and the registration requests,
// a push's arrival (its alert, the action the kind asks for, its storage), the answers of the
// alerts, the friend answers and the alarm view.
#include <QDateTime>

#include "app/AppDelegate.h"
#include "app/PushGateway.h"
#include "app/PushPayload.h"
#include "app/PushRegistration.h"
#include "app/PushRemark.h"
#include "base/datamodel/FriendsManage.h"
#include "base/datamodel/PushList.h"
#include "base/utilities/AccountRequest.h"
#include "device/TQDeviceManager.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UIAlertView.h"

namespace samblor {

namespace {
UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

// The search resumes behind the inserted text, so a replacement containing `from` is not replaced
// again: "a-a" with "a" to "aa" gives "aa-aa" and stops. `from` must not be empty, since an empty
// string matches at every position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Writes the list for the account stored under "ui". A failure is logged and goes no further,
// leaving the messages in memory.
void saveMessages() {
  if (!PushList::sharedInstance().saveMessage(defaults().stringForKey("ui")))
    SLOG_WARN("the push messages could not be saved");
}
}  // namespace

std::string AppDelegate::tokenText(const std::vector<uint8_t>& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The blank goes before every fifth byte, so none leads or trails: 01 ab ff 00 7c becomes
    // "01abff00 7c". An empty token gives an empty text.
    if (i > 0 && i % 4 == 0) out += ' ';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

void AppDelegate::registerForRemoteNotificationTypes(int types) {
  auto gateway = PushGateway::shared();
  // Without a gateway no token arrives, and the delegate keeps the one read at launch, stored or
  // placeholder.
  if (!gateway) {
    SLOG_INFO("remote notifications (types %d): no push gateway", types);
    return;
  }
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  // The gateway may keep these callbacks longer than the delegate lives, hence the weak flag
  // checked in each.
  gateway->registerForRemoteNotifications(
      types,
      [this, alive](const std::vector<uint8_t>& token) {
        auto a = alive.lock();
        if (a && *a) didRegisterForRemoteNotificationsWithDeviceToken(token);
      },
      [this, alive](const PropertyList& payload) {
        auto a = alive.lock();
        if (a && *a) didReceiveRemoteNotification(payload);
      });
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<uint8_t>& bytes) {
  apnsToken_ = bytes;
  token_ = tokenText(bytes);
  // Stored so that the next launch starts with this token instead of the placeholder.
  defaults().setString("token", token_);

  const std::string version = shortVersion_.empty() ? std::string(SAMBLOR_VERSION) : shortVersion_;
  const auto steps = PushRegistration::stepsFor(defaults(), version);
  const std::string base = Settings::shared().string("pushServiceBase");
  const std::string key = Settings::shared().string("pushKey");
  // The steps run later, one by one; a copy keeps them all on the same token even if `token_` is
  // replaced meanwhile.
  const std::string token = token_;
  // Stays 2 when the language number cannot be parsed, which matches the number used for languages
  // without one of their own.
  int language = 2;
  try {
    language = std::stoi(getLanguageNumber());
  } catch (...) {
  }
  // One after the other: a late unregister must not drop the registration that follows it.
  PushRegistration::start(steps, base, token, language, key,
                          [token](PushRegistration::Step step, const std::string& target, std::function<void()> done) {
                            // A release goes through the account service with the token ciphered;
                            // the other steps request their prepared address. Both paths call
                            // `done` whatever the reply says, because the next step waits for it.
                            if (step == PushRegistration::Step::Release) {
                              AccountRequest::post("cancel.php", {AccountField::ciphered("token", token)},
                                                   [done](const AccountReply&) { done(); });
                              return;
                            }
                            HttpRequest request;
                            request.url = target;
                            request.timeout = std::chrono::seconds(30);
                            HttpClient::shared().send(request, mainQueue(), [done](const HttpResponse& r) {
                              // Read only for the log; its contents stay out of it.
                              SLOG_INFO("push registration reply: %s, %zu bytes", r.ok() ? "ok" : "failed", r.body.size());
                              done();
                            });
                          });
}

// A launch push takes the same path as one received while running, including storage and the check
// of the "login" flag.
void AppDelegate::showTheAlertWithPush(const LaunchOptions& options) { didReceiveRemoteNotification(options.remoteNotification); }

// Each push is stored and passed to the desktop notifier; the in-app alert and the screen actions
// happen only while the "login" flag is set.
void AppDelegate::didReceiveRemoteNotification(const PropertyList& notification) {
  const PushPayload payload = PushPayload::fromPropertyList(notification);
  remark_ = payload.remark;
  const std::string alarmKey = Settings::shared().string("alarmMarkerKey");
  const PushRemark::Kind kind = PushRemark::kindOf(payload.remark, alarmKey);

  // The alert's handler and the push list are given the same shared object, so an answer marks
  // this very message as clicked.
  auto message = std::make_shared<PushMessage>();
  // The id is the local time to the minute: a push at 09:05 on 7 March 2024 gets "202403070905".
  // Two pushes within one minute share it, so it cannot tell messages apart.
  message->pushid = QDateTime::currentDateTime().toString("yyyyMMddHHmm").toStdString();
  message->remark = payload.remark;
  message->alert = payload.alert;
  pushId_ = message->pushid;

  if (notifier_) notifier_(Localization::shared().text("MSG_MSG"), payload.alert);

  if (defaults().boolForKey("login")) {
    std::string text = payload.alert;
    // Button order is a contract with `answerPushAlert`: index 0 refuses, cancels or confirms, and
    // index 1 agrees or watches. A single-button alert yields just index 0.
    QStringList buttons{"OK_BUTTON"};
    switch (kind) {
      case PushRemark::Kind::FriendRequest: buttons = {"REFUSE", "AGREE"}; break;
      case PushRemark::Kind::SignIn:
        // The screen loads and then resigns before the navigation returns to its root, so this
        // happens on arrival, without waiting for the alert's answer.
        if (delegate_) {
          delegate_->applicationLoadView();
          delegate_->applicationWillResignActive();
        }
        if (dataSource_) dataSource_->appPopRootView();
        // Changes the wording in the alert alone; the stored message and the desktop notice keep
        // the text as received.
        text = replaceAll(text, "登陆", "登录");
        break;
      case PushRemark::Kind::Share:
        // The lists are refreshed on arrival, so a newly shared device can be there before the
        // user presses the watch button.
        if (dataSource_) dataSource_->applicationRecievePushResult(1, 2);
        buttons = {"CANCEL", "WATCH"};
        break;
      case PushRemark::Kind::Alarm: buttons = {"CANCEL", "WATCH"}; break;
      case PushRemark::Kind::FriendDeleted:
        if (dataSource_) dataSource_->applicationRecievePushResult(1, 2);
        break;
      default: break;
    }
    const int tag = PushRemark::tagFor(kind);
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    // The tag is captured by value, so the answer does not depend on the tag set on the alert
    // afterwards, or on an alert having been returned.
    auto* alert = UIAlertView::present("MSG_MSG", QString::fromStdString(text), buttons,
                                       [this, alive, message, tag](int index, UIAlertView&) {
                                         auto a = alive.lock();
                                         if (a && *a) answerPushAlert(message, tag, index);
                                       });
    if (alert) alert->setTag(tag);
  }

  // Outside the "login" check: a push that arrives while signed out is still kept for later.
  PushList::sharedInstance().addPushMessage(message);
  saveMessages();
}

// Also called with no message and tag 0 after a friend answer's result alert; `remark_` then keeps
// its value and nothing is marked or saved.
void AppDelegate::answerPushAlert(const std::shared_ptr<PushMessage>& message, int tag, int buttonIndex) {
  // The alert's own message, not one that happens to have the same text.
  if (message) {
    // A newer push may have overwritten `remark_` while this alert was open, so the answered
    // message's own text is put back before it is used below.
    remark_ = message->remark;
    // Saves on the first answer only; a message already marked causes no second write.
    if (!message->clicked) {
      message->setClicked(true);
      saveMessages();
    }
  }
  if (buttonIndex == 0) {
    if (tag == PushRemark::kTagFriendRequest) {
      sendFriendAnswer(false, remark_);
    } else if (tag == PushRemark::kTagFriendAdded || tag == PushRemark::kTagOther || tag == PushRemark::kTagDeviceDeleted) {
      if (dataSource_) dataSource_->applicationRecievePushResult(1, 2);
    }
  } else if (buttonIndex == 1) {
    if (tag == PushRemark::kTagFriendRequest) {
      // The requester's id is taken from the remark as a number, because `friID` is compared as an
      // integer.
      const int requester = AccountReply::decimalPrefix(PushRemark::field(remark_, 1, "ud="));
      for (const auto& f : FriendsManage::sharedInstance().friends()) {
        if (f && f->friID == requester) {
          UIAlertView::present("", "FRIEND_EXIST", {"OK_BUTTON"});
          // Leaves before the final `applicationLoadView`, and no request is sent for someone who
          // is already a friend.
          return;
        }
      }
      sendFriendAnswer(true, remark_);
    } else if (tag == PushRemark::kTagShare) {
      // The message is dereferenced, so an answer without one has to stop here.
      if (message && dataSource_) dataSource_->workWithPush(*message);
    } else if (tag == PushRemark::kTagAlarm) {
      alarmView(remark_);
    }
  }
  // A sign-in push already made this call on arrival, so its answer does not repeat it.
  if (tag != PushRemark::kTagSignIn && delegate_) delegate_->applicationLoadView();
}

void AppDelegate::sendFriendAnswer(bool accept, const std::string& remark) {
  // Each answer gets its own serial, so several may be in flight at once and each reply removes
  // its own entry, in whatever order they come.
  const uint64_t serial = ++nextFriendAnswer_;
  friendAnswers_[serial] = accept;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  AccountRequest::post(accept ? "friadd.php" : "frirefuse.php",
                       {AccountField::ciphered("ud", PushRemark::field(remark, 1, "ud=")),
                        AccountField::ciphered("ui", PushRemark::field(remark, 2, "ui="))},
                       [this, alive, serial, accept](const AccountReply& reply) {
                         auto a = alive.lock();
                         if (a && *a) friendAnswerReplied(serial, accept, reply);
                       });
}

void AppDelegate::friendAnswerReplied(uint64_t serial, bool accept, const AccountReply& reply) {
  // Done before any branch, so failed, ignored and unknown replies also lower
  // `friendAnswersInFlight`.
  friendAnswers_.erase(serial);
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  // Closing a result alert goes through `answerPushAlert` again, which ends by having the screen
  // load its view.
  auto answered = [this, alive](int index, UIAlertView&) {
    auto a = alive.lock();
    if (a && *a) answerPushAlert(nullptr, 0, index);
  };
  // A transport error is examined before the result code, since `re` says something about the
  // answer only when the request went through.
  if (reply.error) {
    UIAlertView::present("", localizedDescription(*reply.error), {"OK_BUTTON"}, answered);
    return;
  }
  if (reply.ignored) return;
  const char* key = nullptr;
  switch (reply.re) {
    // Success shows no alert. Accepting refreshes the lists to bring in the new friend; refusing
    // changes nothing on screen.
    case 1:
      if (accept && dataSource_) dataSource_->applicationRecievePushResult(1, 2);
      return;
    // The one code whose text depends on the answer: 2 reads "ADD_FAILED" after accepting and
    // "REFUSE_FAILED" after refusing. Codes not listed end silently.
    case 2: key = accept ? "ADD_FAILED" : "REFUSE_FAILED"; break;
    case 3: key = "PARAMETER"; break;
    case 4: key = "FRI_ERROR"; break;
    case 5: key = "ALR_FRI"; break;
    case -1: key = "AB_COM"; break;
    default: return;
  }
  UIAlertView::present("", key, {"OK_BUTTON"}, answered);
}

// Opens the live view for an alarm only if the remark parses, the device is in the list and the
// channel fits it; otherwise the screen stays as it is.
void AppDelegate::alarmView(const std::string& remark) {
  const auto alarm = PushRemark::alarmOf(remark);
  if (!alarm) return;
  auto device = TQDeviceManager::sharedInstance().deviceWithUID(alarm->udid);
  if (!device) {
    SLOG_INFO("an alarm for a device that is not in the list opens nothing");
    return;
  }
  // The channel comes from the push text, so it is checked against the device's own channel count
  // before it reaches the live view.
  if (!PushRemark::channelValid(alarm->channel, device->channelNum())) {
    SLOG_WARN("an alarm for channel %d of a device with %d channels opens nothing", alarm->channel, device->channelNum());
    return;
  }
  openSharedDevice(device, alarm->channel);
}

}  // namespace samblor
