/*
 * Takes one camera setting from a button press to its result. The press checks the joined network
 * and starts the work on a queue; the delegate calls may arrive on another thread, so they only
 * post to the main thread, where didConfig or didFail ends the run. This keeps running_ and the
 * widgets on one thread without a lock. viewDidLoad has to come first, as it fills the names the
 * press uses and makes the label the results are written to.
 */
#include "ui/manage/Step2Controller.h"

#include <QPushButton>
#include <QTextEdit>

#include "base/utilities/TQUtility.h"
#include "base/utilities/WiFiSSID.h"
#include "device/TQDeviceManager.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "ui/kit/Localization.h"
#include "ui/kit/ProgressOverlay.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIPasteboard.h"
#include "ui/manage/WifiSetupRules.h"

namespace samblor {

namespace {
// Made on first call, so it does not depend on the order of static initialisation. It starts
// empty, which didConfig tests for.
Step2Controller::DeviceAddFactory& deviceAddFactory() {
  static Step2Controller::DeviceAddFactory f;
  return f;
}
}  // namespace

void Step2Controller::setDeviceAddFactory(DeviceAddFactory factory) { deviceAddFactory() = std::move(factory); }

Step2Controller::Step2Controller(std::string gidstr, QWidget* parent)
    : UIViewController(parent), gidstr_(std::move(gidstr)) {}

Step2Controller::~Step2Controller() {
  // The queued work holds its own shared_ptr, so the setting can outlive this screen and must stop
  // pointing at it before the members go.
  if (setting_) {
    setting_->close();
    setting_->setDelegate(nullptr);  // waits for a delegate call in progress
  }
}

const std::shared_ptr<SettingControl>& Step2Controller::setting() {
  if (!setting_) setting_ = std::make_shared<SettingControl>();
  return setting_;
}

void Step2Controller::viewDidLoad() {
  setTitle(L("AP_SET"));
  setStyleSheet("background: white;");
  // The device id has to be set before the view loads: the expected hotspot name, the pasteboard
  // and the text are taken from it once. Id "123" gives "orvisan-123".
  apname_ = cameraHotspotName(gidstr_);
  // The pair step 1 set together: this name goes with this password.
  wifiname_ = WiFiSSID::sharedInstance().name();
  wifipwd_ = WiFiSSID::sharedInstance().pwd();
  UIPasteboard::generalPasteboard().setString(QString::fromStdString(gidstr_));
  lable_ = new QTextEdit(this);
  lable_->setObjectName("lable");
  lable_->setGeometry(10, 44, 300, 100);
  lable_->setReadOnly(true);
  const QString gid = QString::fromStdString(gidstr_);
  // One arg call with five values fills all places in a single pass, so a percent sign inside an
  // id or a translation is not taken for a place marker.
  lable_->setPlainText(QString("%1orvisan-%2,%3%4,%5").arg(L("MSG2"), gid, L("MSG21"), gid, L("MSG22")));
  button_ = new QPushButton(L("SETTING"), this);
  button_->setObjectName("settingButton");
  button_->setGeometry(10, 200, 300, 40);
  connect(button_, &QPushButton::clicked, this, [this] { nextbtn(); });
}

void Step2Controller::nextbtn() {
  if (running_) return;  // one setting at a time
  const auto current = WiFiSSID::sharedInstance().fetchSSIDInfo();
  // No known network and a wrong network are refused alike, before running_ is set, so the user
  // can press again after joining the hotspot.
  if (!current || *current != apname_) {
    TQUtility::showAlert("", "PLS_CONNECTAP");
    return;
  }
  running_ = true;
  ProgressOverlay::showHUDAddedTo(this, L("MSG_Con"));
  auto s = setting();
  s->setSsid(wifiname_);
  s->setPwd(wifipwd_);
  s->setGid(gidstr_);
  s->setDelegate(this);
  // The lambda captures the shared_ptr and not this, so the work never touches a screen that has
  // been closed.
  globalQueue().async([s] { s->LanSearchAndConnect(); });
}

void Step2Controller::wifididConfig(bool success) {
  // With this screen as context, Qt drops the posted call if the screen is destroyed before it
  // runs.
  QMetaObject::invokeMethod(this, [this, success] { didConfig(success); }, Qt::QueuedConnection);
}

void Step2Controller::wifiSettingDidFail(SettingFailure failure) {
  QMetaObject::invokeMethod(this, [this, failure] { didFail(failure); }, Qt::QueuedConnection);
}

void Step2Controller::didConfig(bool success) {
  running_ = false;
  ProgressOverlay::hideHUDForView(this);
  if (!success) {
    lable_->setPlainText(L("SETTINGFAIELD"));
    return;
  }
  bool own = false;
  for (const auto& d : TQDeviceManager::sharedInstance().priList())
    if (d && d->udid() == gidstr_) own = true;
  // A camera already in the list needs no add screen, so it gets the closing alert, as does a new
  // one when no factory is installed.
  if (own || !deviceAddFactory()) {
    if (!own) SLOG_INFO("Wi-Fi setting done; the device info screen is not available");
    TQUtility::showAlert("", "SETTINGFINISH");
    return;
  }
  // The member keeps ownership because the navigation gets a raw pointer. A factory that returns
  // null leads to no push.
  added_ = deviceAddFactory()(gidstr_);
  if (auto* nav = navigationController(); nav && added_) nav->pushViewController(added_.get(), false);
}

void Step2Controller::didFail(SettingFailure failure) {
  running_ = false;
  ProgressOverlay::hideHUDForView(this);
  lable_->setPlainText(L(settingFailureKey(failure)));
  TQUtility::showAlert("", settingFailureKey(failure));
}

void Step2Controller::viewWillDisappear(bool) {
  ProgressOverlay::hideHUDForView(this);
  running_ = false;
  // Tests the member instead of calling setting(), which would create a setting just to close it.
  if (setting_) setting_->close();
}

}  // namespace samblor
