/*
 * Shows modeless alerts and hands the index of the pressed button to a completion. The constructor
 * builds the widgets, show lists the alert in a registry and centres it, and presses, Escape and
 * dismiss all meet in close, which acts once and defers the deletion. The registry keeps the order
 * of showing, which openAlerts and lastOpenAlert rely on. Alerts must be created on the heap,
 * since close ends in deleteLater.
 */
#include "ui/kit/UIAlertView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "base/utilities/TQUtility.h"
#include "platform/SerialQueue.h"
#include "ui/kit/Localization.h"

namespace samblor {

namespace {
std::vector<QPointer<UIAlertView>>& registry() {
  static std::vector<QPointer<UIAlertView>> open;
  return open;
}
// Removes the alert together with entries whose alert has already been destroyed.
void forget(UIAlertView* alert) {
  auto& r = registry();
  r.erase(std::remove_if(r.begin(), r.end(), [alert](const QPointer<UIAlertView>& p) { return p.isNull() || p == alert; }),
          r.end());
}
}  // namespace

UIAlertView::UIAlertView(const QString& title, const QString& message, const QStringList& buttonKeys,
                         Completion completion, QWidget* parent)
    : QDialog(parent), titleKey_(title), messageKey_(message), buttonKeys_(buttonKeys), completion_(std::move(completion)) {
  setObjectName("alertView");
  setModal(false);
  setWindowModality(Qt::NonModal);
  setWindowTitle(L(title));
  auto* layout = new QVBoxLayout(this);
  titleLabel_ = new QLabel(L(title), this);
  titleLabel_->setObjectName("alertTitle");
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleLabel_->setWordWrap(true);
  QFont bold = titleLabel_->font();
  bold.setBold(true);
  titleLabel_->setFont(bold);
  titleLabel_->setVisible(!title.isEmpty());
  layout->addWidget(titleLabel_);
  messageLabel_ = new QLabel(L(message), this);
  messageLabel_->setObjectName("alertMessage");
  messageLabel_->setAlignment(Qt::AlignCenter);
  messageLabel_->setWordWrap(true);
  messageLabel_->setVisible(!message.isEmpty());
  layout->addWidget(messageLabel_);
  field_ = new QLineEdit(this);
  field_->setObjectName("alertTextField");
  // The field always exists but stays hidden until setAlertViewStyle asks for it, so its place in
  // the layout is fixed.
  field_->hide();
  layout->addWidget(field_);
  auto* row = new QHBoxLayout;
  for (int i = 0; i < buttonKeys_.size(); ++i) {
    auto* button = new QPushButton(L(buttonKeys_[i]), this);
    button->setObjectName(QString("alertButton%1").arg(i));
    // In a QDialog, Enter would otherwise click an auto-default button, for example while the user
    // types in the text field.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, i] { pressButton(i); });
    row->addWidget(button);
    buttons_.append(button);
  }
  layout->addLayout(row);
}

UIAlertView::~UIAlertView() { forget(this); }

UIAlertView* UIAlertView::present(const QString& title, const QString& message, const QStringList& buttonKeys,
                               Completion completion) {
  auto* alert = new UIAlertView(title, message, buttonKeys, std::move(completion));
  alert->show();
  return alert;
}

// QWidget::show is not virtual, so this must be called through a UIAlertView for the alert to be
// registered and centred.
void UIAlertView::show() {
  if (finished_) return;
  // Deletion is left to close, which does it after the completion has run.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Showing an alert again moves it to the end of the list instead of listing it twice.
  forget(this);
  registry().emplace_back(this);
  if (QWidget* host = parentWidget() ? parentWidget() : QApplication::activeWindow()) {
    // The size must be settled before the move, which uses half of it. With the host's centre at
    // (500, 400) on the screen, a 300 x 200 alert has its own centre at (149, 99) and goes to
    // (351, 301). With neither a parent nor an active window, placement is left to Qt.
    adjustSize();
    move(host->mapToGlobal(host->rect().center()) - rect().center());
  }
  QDialog::show();
  raise();
}

void UIAlertView::setAlertViewStyle(Style style) {
  style_ = style;
  field_->setVisible(style == Style::PlainTextInput);
}

QLineEdit* UIAlertView::textField() const { return style_ == Style::PlainTextInput ? field_ : nullptr; }

QString UIAlertView::title() const { return titleLabel_->text(); }
QString UIAlertView::message() const { return messageLabel_->text(); }

QString UIAlertView::buttonTitleAtIndex(int index) const {
  return index >= 0 && index < buttons_.size() ? buttons_[index]->text() : QString();
}

QPushButton* UIAlertView::buttonAtIndex(int index) const {
  return index >= 0 && index < buttons_.size() ? buttons_[index] : nullptr;
}

void UIAlertView::pressButton(int index) {
  if (index < 0 || index >= buttons_.size()) return;
  close(true, index);
}

void UIAlertView::dismiss() { close(false, -1); }

void UIAlertView::reject() {
  // Escape or the window's close box count as the first (cancel) button.
  if (!buttons_.isEmpty())
    close(true, 0);
  else
    close(false, -1);
}

void UIAlertView::close(bool runCompletion, int index) {
  // A press, Escape and a dismiss can follow one another, even from inside the completion; the
  // later ones stop here, so the completion runs at most once.
  if (finished_) return;
  finished_ = true;
  forget(this);
  hide();
  // The completion may show further alerts or destroy the owner; the alert itself goes later.
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (runCompletion && completion) completion(index, *this);
  // Deferred because this often runs inside the clicked signal of one of the alert's own buttons.
  deleteLater();
}

QList<UIAlertView*> UIAlertView::openAlerts() {
  QList<UIAlertView*> out;
  for (auto& p : registry())
    if (p) out.append(p);
  return out;
}

UIAlertView* UIAlertView::lastOpenAlert() {
  auto all = openAlerts();
  return all.isEmpty() ? nullptr : all.back();
}

void UIAlertView::installAsUtilityPresenter() {
  TQUtility::setAlertPresenter([](const std::string& title, const std::string& text) {
    // The strings are captured by value, as the call may run after the caller has returned.
    auto present = [title, text] {
      UIAlertView::present(QString::fromStdString(title), QString::fromStdString(text), {"OK_BUTTON"});
    };
    // Widgets may be created only on the GUI thread, so a call from elsewhere is queued and
    // returns before the alert appears.
    if (mainQueue().isCurrent())
      present();
    else
      mainQueue().async(present);
  });
}

}  // namespace samblor
