/*
 * Draws a navigation bar and fills it from the top screen of a stack. showItems is the entry point
 * for content: it sets the title, rebinds the left and right buttons and decides on the back
 * button, then layoutItems places everything. The back button only emits backRequested; popping is
 * up to the listener. titleFont_ holds the wanted font at full size, while the label's font may be
 * a shrunken copy made by fitTitle.
 */
#include "ui/kit/UINavigationBar.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "ui/kit/BundleImage.h"
#include "ui/kit/Localization.h"
#include "ui/kit/UIViewController.h"

namespace samblor {

namespace {
constexpr int kMargin = 6;
constexpr int kButtonWidth = 70;
constexpr int kButtonHeight = 32;

void fill(QPushButton* button, const std::optional<UIBarButtonItem>& item, const QString& defaultName) {
  // Drops the action of the previous item, or one click would run both. This removes every clicked
  // connection, so the function must not be used on back_, whose connection is made once in the
  // constructor.
  QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
  if (!item) {
    button->hide();
    button->setObjectName(defaultName);
    return;
  }
  button->setText(item->image.isEmpty() ? item->title : QString());
  button->setIcon(item->image.isEmpty() ? QIcon() : bundleIcon(item->image));
  if (!item->image.isEmpty()) button->setIconSize(QSize(kButtonHeight, kButtonHeight));
  // An icon has no visible text, so its title moves to the tooltip.
  button->setToolTip(item->image.isEmpty() ? QString() : item->title);
  button->setObjectName(item->objectName.isEmpty() ? defaultName : item->objectName);
  // The connection keeps its own copy of the action, because the item may be a temporary. An empty
  // action makes the click do nothing.
  auto action = item->action;
  QObject::connect(button, &QPushButton::clicked, button, [action] {
    if (action) action();
  });
  button->show();
}
}  // namespace

UINavigationBar::UINavigationBar(QWidget* parent) : QWidget(parent) {
  setObjectName("navigationBar");
  setFixedHeight(kHeight);
  title_ = new QLabel(this);
  title_->setObjectName("titleLabel");
  title_->setAlignment(Qt::AlignCenter);
  QFont font = title_->font();
  font.setBold(true);
  font.setPixelSize(17);
  title_->setFont(font);
  titleFont_ = font;
  left_ = new QPushButton(this);
  left_->setObjectName("leftBarButton");
  left_->hide();
  right_ = new QPushButton(this);
  right_->setObjectName("rightBarButton");
  right_->hide();
  back_ = new QPushButton(this);
  back_->setObjectName("backButton");
  back_->hide();
  connect(back_, &QPushButton::clicked, this, &UINavigationBar::backRequested);
}

void UINavigationBar::showItems(UIViewController* top, UIViewController* below) {
  title_->setText(top ? top->title() : QString());
  fitTitle();
  fill(left_, top ? top->leftBarButtonItem() : std::nullopt, "leftBarButton");
  fill(right_, top ? top->rightBarButtonItem() : std::nullopt, "rightBarButton");
  // The left item and the back button share one place, so a left item rules the back button out.
  const bool showBack = top && below && !top->leftBarButtonItem() && !top->hidesBackButton();
  // A screen without a title still needs a label to go back to, hence the general one from the
  // string table.
  if (showBack) back_->setText(below->title().isEmpty() ? L("NAV_BAR_TITLE") : below->title());
  back_->setVisible(showBack);
  layoutItems();
}

void UINavigationBar::setBackgroundImage(const QImage& image) {
  background_ = image;
  update();
}

void UINavigationBar::setTitleTextAttributes(const QColor& color, const QFont& font) {
  QPalette palette = title_->palette();
  palette.setColor(QPalette::WindowText, color);
  title_->setPalette(palette);
  // Stored before fitting, as fitTitle starts from this font and not from the label's.
  titleFont_ = font;
  title_->setFont(font);
  fitTitle();
}

void UINavigationBar::setTintColor(const QColor& color) {
  tint_ = color;
  for (auto* button : {left_, right_, back_}) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    button->setPalette(palette);
  }
}

void UINavigationBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!background_.isNull()) {
    painter.drawImage(rect(), background_);
  } else {
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(0xf7, 0xf7, 0xf7));
    gradient.setColorAt(1, QColor(0xd9, 0xd9, 0xd9));
    painter.fillRect(rect(), gradient);
  }
}

void UINavigationBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutItems();
}

void UINavigationBar::layoutItems() {
  const int y = (height() - kButtonHeight) / 2;
  left_->setGeometry(kMargin, y, kButtonWidth, kButtonHeight);
  back_->setGeometry(kMargin, y, kButtonWidth, kButtonHeight);
  right_->setGeometry(width() - kMargin - kButtonWidth, y, kButtonWidth, kButtonHeight);
  // The same space is kept free on both sides so the title stays centred even with one button.
  // Each side takes 82, so a bar 320 wide leaves 156 for the title; below 164 the width is held at
  // 0.
  const int side = kMargin * 2 + kButtonWidth;
  title_->setGeometry(side, 0, std::max(0, width() - 2 * side), height());
  fitTitle();
}

void UINavigationBar::fitTitle() {
  // Starting from the full size lets the title grow back when the bar widens or the text gets
  // shorter.
  QFont font = titleFont_;
  // A QFont sized in points reports a pixel size of -1, so the unit in use has to be found before
  // stepping.
  const bool pixels = font.pixelSize() > 0;
  int size = pixels ? font.pixelSize() : font.pointSize();
  const int room = title_->width() - 4;
  // Goes down one unit at a time, from 17 to 11 at the most. A font already at 11 or less is left
  // as it is, and a title still too wide at 11 stays so.
  while (size > 11 && QFontMetrics(font).horizontalAdvance(title_->text()) > room) {
    --size;
    if (pixels)
      font.setPixelSize(size);
    else
      font.setPointSize(size);
  }
  title_->setFont(font);
}

}  // namespace samblor
