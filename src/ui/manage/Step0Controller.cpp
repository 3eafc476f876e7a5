/*
 * Gets the camera's device id into a text field and passes it to step 1. The id is typed or comes
 * from the symbol reader, whose text goes through interpretScan before it reaches the field.
 * nextAction reads only the field, so both ways meet there and a scanned id can still be edited.
 */
#include "ui/manage/Step0Controller.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/utilities/TQUtility.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UIAlertView.h"
#include "ui/kit/UINavigationController.h"
#include "ui/kit/UIPasteboard.h"
#include "ui/manage/Step1Controller.h"

namespace samblor {

namespace {
// One reader serves every instance of this screen; it starts as the default and is replaced
// through setSymbolReader.
SymbolReader& reader() {
  static SymbolReader r = defaultSymbolReader();
  return r;
}
}  // namespace

// An empty reader restores the default, so twodAction has a reader to call without testing for
// one.
void Step0Controller::setSymbolReader(SymbolReader r) { reader() = r ? std::move(r) : defaultSymbolReader(); }

Step0Controller::Step0Controller(QWidget* parent) : UIViewController(parent) {}

Step0Controller::~Step0Controller() = default;

void Step0Controller::viewDidLoad() {
  setTitle(L("AP_SET"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 20, 10, 10);
  gidFiled_ = new QLineEdit(this);
  gidFiled_->setObjectName("gidFiled");
  gidFiled_->setPlaceholderText(L("UID"));
  connect(gidFiled_, &QLineEdit::returnPressed, gidFiled_, &QWidget::clearFocus);
  twodbtn_ = new QPushButton(L("TWOD_ADD"), this);
  twodbtn_->setObjectName("twodbtn");
  nextbtn_ = new QPushButton(L("NEXTSTEP"), this);
  nextbtn_->setObjectName("nextbtn");
  connect(twodbtn_, &QPushButton::clicked, this, [this] { twodAction(); });
  connect(nextbtn_, &QPushButton::clicked, this, [this] { nextAction(); });
  layout->addWidget(gidFiled_);
  layout->addWidget(twodbtn_);
  layout->addWidget(nextbtn_);
  layout->addStretch(1);
  gidFiled_->setFocus();
}

void Step0Controller::viewWillAppear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
  if (gidFiled_) gidFiled_->setFocus();
}

void Step0Controller::manuAction() {
  gidFiled_->setEnabled(true);
  gidFiled_->setFocus();
}

void Step0Controller::twodAction() {
  // The reader answers through a callback, possibly after this screen has closed, so the pointer
  // is guarded. A result of none leaves the field untouched.
  QPointer<Step0Controller> self = this;
  reader()(this, [self](std::optional<QString> text) {
    if (self && text) self->readerDidFinish(*text);
  });
}

void Step0Controller::readerDidFinish(const QString& text) {
  const ScanOutcome out = interpretScan(text.toStdString());
  if (out.kind != ScanOutcome::Kind::Plain) {
    auto* alert = UIAlertView::present(QString::fromStdString(out.alertTitle), QString::fromStdString(out.alertMessage),
                                       {"Close", "Ok"});
    // Tag 1 marks a web address and 2 the other non-plain kind of result.
    alert->setTag(out.kind == ScanOutcome::Kind::WebAddress ? 1 : 2);
    if (out.kind == ScanOutcome::Kind::WifiForm)
      UIPasteboard::generalPasteboard().setString(QString::fromStdString(out.password));
  }
  // Done for each kind of scan without waiting for the alert's answer, and it replaces whatever
  // was typed.
  gidFiled_->setText(QString::fromStdString(out.idFieldText));
}

void Step0Controller::nextAction() {
  if (gidFiled_->text().isEmpty()) {
    TQUtility::showAlert("", "UID_NULL");
    return;
  }
  // step1_ owns the page and the navigation controller gets a bare pointer, so this screen has to
  // outlive its use there. Pressing next again builds a fresh page with the current id and
  // destroys the previous one.
  step1_ = std::make_unique<Step1Controller>(gidFiled_->text().toStdString());
  if (auto* nav = navigationController()) nav->pushViewController(step1_.get(), true);
}

}  // namespace samblor
