#pragma once
// The share sheet of the device screen: two picture buttons (a chat, the moments timeline) with
// captions, and a cancel button, over the dimmed screen. The choice goes to the sheet's delegate
// as a button index: 1 chat, 2 moments, 0 cancel or a touch anywhere else on the sheet.

#include <QPointer>
#include <optional>

#include "ui/kit/UIActionSheet.h"

class QLabel;
class QPushButton;

namespace samblor {

class CustomActionSheet;

class CustomActionSheetDelegate {
 public:
  virtual ~CustomActionSheetDelegate() = default;
  virtual void actionSheetClickedButtonAtIndex(CustomActionSheet& /*sheet*/, int /*buttonIndex*/) {}
};

class CustomActionSheet : public UIActionSheet {
  Q_OBJECT
 public:
  static constexpr int kCancelIndex = 0;
  static constexpr int kChatIndex = 1;
  static constexpr int kMomentsIndex = 2;
  static constexpr int kSupportedInterfaceOrientations = 26;  // portrait and both landscapes

  // The holder passes its view's width and height.
  CustomActionSheet(double width, double height);
  ~CustomActionSheet() override;

  QWidget* customView() const { return customView_; }
  double customViewHeight() const { return customViewHeight_; }
  CustomActionSheetDelegate* delegate() const { return delegate_; }
  void setDelegate(CustomActionSheetDelegate* d) { delegate_ = d; }

  // Places the contents; they are made on the first pass only, so repeated passes never stack
  // a second set of buttons.
  void layoutSubviews();
  int layoutPasses() const { return layoutPasses_; }

  // Closes the sheet from outside (the application is going inactive) without telling the
  // delegate; the holder treats it as that button. Taps after it report nothing.
  void dismissWithClickedButtonIndex(int buttonIndex);

  void shareWithWeiX();
  void shareWithWeiXFriend();
  void docancel();

  QPushButton* chatButton() const { return chat_; }
  QPushButton* momentsButton() const { return moments_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* chatCaption() const { return chatCaption_; }
  QLabel* momentsCaption() const { return momentsCaption_; }

  bool shouldAutorotate() const { return true; }
  int supportedInterfaceOrientations() const { return kSupportedInterfaceOrientations; }

  // The messaging app's scene for a choice: 0 chat, 1 moments; nothing for cancel or other.
  static std::optional<int> sceneForButtonIndex(int buttonIndex);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void finish(int buttonIndex);

  QWidget* customView_;
  double customViewHeight_;
  CustomActionSheetDelegate* delegate_ = nullptr;
  QPushButton* chat_ = nullptr;
  QPushButton* moments_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* chatCaption_ = nullptr;
  QLabel* momentsCaption_ = nullptr;
  int layoutPasses_ = 0;
  bool done_ = false;
};

}  // namespace samblor
