#pragma once
// An action sheet: a panel at the bottom of a view, over a dimmed cover, with a title, optional
// content of the caller's (a picker, a row of share buttons) and buttons named by string-table
// keys. Button indexes run as the platform's do: the destructive button first, then the others in
// order, the cancel button last. Non-blocking; the completion receives the index. Tests find open
// sheets with openSheets() and press their buttons with pressButton().

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace samblor {

class UIActionSheet : public QWidget {
  Q_OBJECT
 public:
  using Completion = std::function<void(int buttonIndex, UIActionSheet& sheet)>;

  UIActionSheet(const QString& title, const QString& cancelKey, const QString& destructiveKey,
                const QStringList& otherKeys, Completion completion = {});
  ~UIActionSheet() override;

  // Shows the sheet over `view` (it covers the view and follows its size); nothing without a view.
  void showInView(QWidget* view);
  // Extra content above the buttons; the sheet takes ownership.
  void setContentView(QWidget* content);
  QWidget* contentView() const { return content_; }
  void setTag(int tag) { tag_ = tag; }
  int tag() const { return tag_; }

  const QString& titleKey() const { return titleKey_; }
  QString title() const;
  int numberOfButtons() const { return static_cast<int>(keys_.size()); }
  QString buttonKeyAtIndex(int index) const;
  QString buttonTitleAtIndex(int index) const;
  int cancelButtonIndex() const { return cancelIndex_; }
  int destructiveButtonIndex() const { return destructiveIndex_; }

  void pressButton(int index);
  // Closes without calling the completion.
  void dismiss();

  static QList<UIActionSheet*> openSheets();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void close(bool runCompletion, int index);
  void layoutPanel();

  QString titleKey_;
  QStringList keys_;
  int cancelIndex_ = -1;
  int destructiveIndex_ = -1;
  int tag_ = 0;
  Completion completion_;
  bool finished_ = false;
  QPointer<QWidget> host_;
  QWidget* panel_;
  QVBoxLayout* panelLayout_;
  QLabel* titleLabel_;
  QWidget* content_ = nullptr;
  QList<QPushButton*> buttons_;
};

}  // namespace samblor
