#pragma once
// A non-blocking alert: a title, a message, buttons named by string-table keys and a completion
// that receives the index of the pressed button (in the order given: with "CANCEL" first it is 0).
// Title and message are keys too; a text the table lacks shows as it is. One optional plain text
// field. show() returns at once; the alert closes itself after a button was pressed.
// Tests find open alerts with openAlerts() and press their buttons with pressButton().

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace samblor {

class UIAlertView : public QDialog {
  Q_OBJECT
 public:
  enum class Style { Default, PlainTextInput };
  using Completion = std::function<void(int buttonIndex, UIAlertView& alert)>;

  UIAlertView(const QString& title, const QString& message, const QStringList& buttonKeys,
              Completion completion = {}, QWidget* parent = nullptr);
  ~UIAlertView() override;

  // Shows a new alert; it deletes itself when closed.
  static UIAlertView* present(const QString& title, const QString& message, const QStringList& buttonKeys,
                           Completion completion = {});
  void show();

  void setAlertViewStyle(Style style);
  Style alertViewStyle() const { return style_; }
  // The text field of the plain-text style, else nullptr.
  QLineEdit* textField() const;
  void setTag(int tag) { tag_ = tag; }
  int tag() const { return tag_; }

  const QString& titleKey() const { return titleKey_; }
  const QString& messageKey() const { return messageKey_; }
  QString title() const;
  QString message() const;
  const QStringList& buttonKeys() const { return buttonKeys_; }
  int numberOfButtons() const { return static_cast<int>(buttonKeys_.size()); }
  QString buttonTitleAtIndex(int index) const;
  QPushButton* buttonAtIndex(int index) const;

  // As if the user tapped the button: the completion runs, then the alert closes.
  void pressButton(int index);
  // Closes without calling the completion.
  void dismiss();

  // Alerts shown and not yet closed, oldest first.
  static QList<UIAlertView*> openAlerts();
  static UIAlertView* lastOpenAlert();

  // Makes TQUtility::showAlert show one of these (title and message through the string table,
  // one "OK_BUTTON"). Calls from other threads are moved to the main queue.
  static void installAsUtilityPresenter();

 protected:
  void reject() override;

 private:
  void close(bool runCompletion, int index);
  QString titleKey_, messageKey_;
  QStringList buttonKeys_;
  Completion completion_;
  Style style_ = Style::Default;
  int tag_ = 0;
  bool finished_ = false;
  QLabel* titleLabel_;
  QLabel* messageLabel_;
  QLineEdit* field_;
  QList<QPushButton*> buttons_;
};

}  // namespace samblor
