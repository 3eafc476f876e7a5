/*
 * Manages the overlay as a direct child of the view it covers. Showing reuses the child that
 * HUDForView() finds or creates one, and hiding takes it out of use at once but deletes it later.
 * Meanwhile an event filter on the view keeps both the same size, and a timer advances the angle
 * that paintEvent() draws the spinner from.
 */
#include "ui/kit/ProgressOverlay.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

namespace samblor {

namespace {
constexpr int kBoxWidth = 140;
constexpr int kBoxHeight = 110;
constexpr int kSpinnerRadius = 14;
}  // namespace

ProgressOverlay::ProgressOverlay(QWidget* view) : QWidget(view) {
  setObjectName("progressOverlay");
  setGeometry(view->rect());
  label_ = new QLabel(this);
  label_->setObjectName("progressText");
  label_->setAlignment(Qt::AlignCenter);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(palette);
  view->installEventFilter(this);
  spin_.setInterval(80);  // only turns the spinner
  connect(&spin_, &QTimer::timeout, this, [this] {
    // One step is the distance between two of the twelve spokes, so a full turn takes 12 * 80 =
    // 960 ms.
    angle_ = (angle_ + 30) % 360;
    update();
  });
  spin_.start();
}

ProgressOverlay* ProgressOverlay::HUDForView(QWidget* view) {
  if (!view) return nullptr;
  // Looking at direct children alone keeps an overlay on a nested view from being taken for this
  // view's.
  for (auto* child : view->findChildren<ProgressOverlay*>(QString(), Qt::FindDirectChildrenOnly))
    if (!child->property("closing").toBool()) return child;
  return nullptr;
}

ProgressOverlay* ProgressOverlay::showHUDAddedTo(QWidget* view, const QString& text) {
  if (!view) return nullptr;
  ProgressOverlay* overlay = HUDForView(view);
  if (!overlay) overlay = new ProgressOverlay(view);
  overlay->setText(text);
  overlay->setGeometry(view->rect());
  overlay->show();
  // Siblings created since the overlay was would otherwise lie above it and take the clicks.
  overlay->raise();
  return overlay;
}

bool ProgressOverlay::hideHUDForView(QWidget* view) {
  ProgressOverlay* overlay = HUDForView(view);
  if (!overlay) return false;
  // The object stays a child until the event loop deletes it; the mark makes HUDForView() skip it,
  // so showing again in between creates a new overlay.
  overlay->setProperty("closing", true);
  overlay->spin_.stop();
  overlay->hide();
  view->removeEventFilter(overlay);
  overlay->deleteLater();
  return true;
}

QString ProgressOverlay::text() const { return label_->text(); }

void ProgressOverlay::setText(const QString& text) {
  label_->setText(text);
  label_->setVisible(!text.isEmpty());
  update();
}

bool ProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void ProgressOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect box(width() / 2 - kBoxWidth / 2, height() / 2 - kBoxHeight / 2, kBoxWidth, kBoxHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 180));
  painter.drawRoundedRect(box, 10, 10);
  const QPoint centre(box.center().x(), box.top() + 40);
  for (int i = 0; i < 12; ++i) {
    painter.save();
    painter.translate(centre);
    painter.rotate(angle_ + i * 30);
    // Opacity climbs from 40 at the first spoke to 40 + 11 * 18 = 238 at the last, which gives a
    // bright head with a fading tail.
    painter.setBrush(QColor(255, 255, 255, 40 + i * 18));
    painter.drawRoundedRect(QRectF(kSpinnerRadius / 2.0, -1.5, kSpinnerRadius / 2.0 + 2, 3), 1.5, 1.5);
    painter.restore();
  }
  label_->setGeometry(box.left() + 6, box.top() + 66, box.width() - 12, 36);
}

}  // namespace samblor
