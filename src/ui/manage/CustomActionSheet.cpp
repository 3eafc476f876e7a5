/*
 * Fills the plain action sheet with its own view of two picture buttons, their captions and a
 * cancel button, and reports one choice. A resize runs layoutSubviews(), which makes the controls
 * once and then places them from the current size. Clicks and presses elsewhere meet in finish(),
 * where done_ lets only the first through; it closes the sheet and then tells the delegate.
 */
#include "ui/manage/CustomActionSheet.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "ui/kit/BundleImage.h"
#include "ui/kit/Localization.h"

namespace samblor {

namespace {
QLabel* caption(const char* key, QWidget* parent, const char* objectName) {
  auto* label = new QLabel(L(key), parent);
  label->setObjectName(objectName);
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPointSize(12);
  label->setFont(font);
  label->setStyleSheet("background: transparent; color: white;");
  return label;
}
}  // namespace

// The given size only serves until the sheet has a parent and a size of its own; customViewHeight_
// keeps the given height and does not follow later layouts.
CustomActionSheet::CustomActionSheet(double width, double height)
    : UIActionSheet(QString(), QString(), QString(), {}), customView_(new QWidget(this)), customViewHeight_(height) {
  setObjectName("customActionSheet");
  customView_->setObjectName("customView");
  customView_->setGeometry(0, 0, qRound(width), qRound(height));
  customView_->setAttribute(Qt::WA_TranslucentBackground);
  // The plain sheet's own panel has no buttons here; the custom view carries them.
  if (auto* panel = findChild<QWidget*>("actionSheetPanel")) panel->hide();
}

CustomActionSheet::~CustomActionSheet() = default;

std::optional<int> CustomActionSheet::sceneForButtonIndex(int buttonIndex) {
  if (buttonIndex == kChatIndex) return 0;
  if (buttonIndex == kMomentsIndex) return 1;
  return std::nullopt;
}

void CustomActionSheet::resizeEvent(QResizeEvent* event) {
  UIActionSheet::resizeEvent(event);
  layoutSubviews();
}

void CustomActionSheet::layoutSubviews() {
  ++layoutPasses_;
  // The sheet covers its holder from the top. Once it is shown the custom view takes the sheet's
  // size, so that after a rotation the buttons sit inside the new bounds.
  move(x(), 0);
  if (parentWidget() && !size().isEmpty()) customView_->setGeometry(0, 0, width(), height());
  const int w = customView_->width();
  const int h = customView_->height();
  // chat_ stands for the five controls, which are made together; a control added to this block
  // needs no null check below.
  if (!chat_) {
    chat_ = new QPushButton(customView_);
    chat_->setObjectName("chatButton");
    chat_->setIcon(bundleIcon("weixicon.png"));
    chat_->setFlat(true);
    connect(chat_, &QPushButton::clicked, this, [this] { shareWithWeiX(); });
    chatCaption_ = caption("WeC_FRI", customView_, "chatCaption");
    moments_ = new QPushButton(customView_);
    moments_->setObjectName("momentsButton");
    moments_->setIcon(bundleIcon("weixf_logo.png"));
    moments_->setFlat(true);
    connect(moments_, &QPushButton::clicked, this, [this] { shareWithWeiXFriend(); });
    momentsCaption_ = caption("WeC_CIR", customView_, "momentsCaption");
    cancel_ = new QPushButton(L("CANCEL"), customView_);
    cancel_->setObjectName("cancelButton");
    // The rounded background stretches between its 12-point corners.
    if (const QString background = BundleImage::pathFor("btn_cancel"); !background.isEmpty())
      cancel_->setStyleSheet(QString("QPushButton { border-image: url(%1) 12 12 12 12 stretch stretch; border-width: 12px;"
                                     " padding: -12px; color: #263238; font-weight: bold; }")
                                 .arg(background));
    connect(cancel_, &QPushButton::clicked, this, [this] { docancel(); });
  }
  // Positions count from the bottom edge. At 320 x 480 the chat button covers y 335 to 415, its
  // caption starts at 405 and cancel at 430, 280 wide; the moments button starts at x 220.
  chat_->setGeometry(20, h - 145, 80, 80);
  chat_->setIconSize(QSize(80, 80));
  chatCaption_->setGeometry(15, h - 75, 90, 20);
  moments_->setGeometry(w - 100, h - 145, 80, 80);
  moments_->setIconSize(QSize(80, 80));
  momentsCaption_->setGeometry(w - 108, h - 75, 95, 20);
  cancel_->setGeometry(20, h - 50, std::max(0, w - 40), 40);
  customView_->raise();
  customView_->show();
}

void CustomActionSheet::dismissWithClickedButtonIndex(int) {
  // Makes finish() return early for a tap that arrives later, which is what keeps the delegate
  // uninformed.
  done_ = true;
  dismiss();
}

void CustomActionSheet::shareWithWeiX() { finish(kChatIndex); }

void CustomActionSheet::shareWithWeiXFriend() { finish(kMomentsIndex); }

void CustomActionSheet::docancel() { finish(kCancelIndex); }

// The custom view is a plain widget that ignores presses, so Qt passes those on its empty part up
// to the sheet.
void CustomActionSheet::mousePressEvent(QMouseEvent* event) {
  // A touch outside the buttons (the dimmed area or the custom view's empty part) cancels.
  event->accept();
  finish(kCancelIndex);
}

void CustomActionSheet::finish(int buttonIndex) {
  if (done_) return;
  // Set before dismiss(), so that anything closing the sheet triggers cannot report a second
  // choice.
  done_ = true;
  dismiss();
  // The sheet is passed by reference after dismiss(), so it must still exist here; the delegate is
  // a raw pointer and must outlive the sheet or be reset.
  if (delegate_) delegate_->actionSheetClickedButtonAtIndex(*this, buttonIndex);
}

}  // namespace samblor
