/*
 * Pops a message up over a host widget, fades it out and deletes it. presentToastView blocks the
 * host's mouse input and starts the show timer, dismiss runs the fade, and finishDismiss unblocks
 * the host and schedules the deletion. The pop and the fade are Qt animations, but the step from
 * one stage to the next comes from timers on queue_. A presented toast must live on the heap,
 * because it ends in deleteLater.
 */
#include "ui/kit/TQToastView.h"

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStyle>
#include <qdrawutil.h>

#include "ui/kit/BundleImage.h"

namespace samblor {

namespace {

const QPixmap& toastBackground() {
  static const QPixmap pixmap = bundleImage("toastbkg.png");
  return pixmap;
}

// Works in the host's coordinates. Scale 1.2 gives 240 x 72, so around (160, 200) the corner is
// (40, 164).
QRect scaledAround(const QPoint& centre, double scale) {
  const int w = static_cast<int>(TQToastView::kWidth * scale);
  const int h = static_cast<int>(TQToastView::kHeight * scale);
  return QRect(centre.x() - w / 2, centre.y() - h / 2, w, h);
}

}  // namespace

TQToastView::TQToastView(const QString& message, DispatchQueue& queue) : queue_(queue) {
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_TranslucentBackground);
  label_ = new QLabel(this);
  label_->setObjectName("toastLabel");
  label_->setGeometry(0, 0, kWidth, kHeight);
  label_->setAlignment(Qt::AlignCenter);
  QFont font("Verdana", 14);
  font.setBold(true);
  label_->setFont(font);
  label_->setStyleSheet("color: white; background: transparent;");
  setText(message);
}

TQToastView::~TQToastView() {
  dismissTimer_.cancel();
  fadeTimer_.cancel();
  // A toast destroyed while presented must still unblock its host, or the host would stay deaf to
  // the mouse.
  if (host_) host_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

QString TQToastView::text() const { return text_; }

void TQToastView::setText(const QString& text) {
  text_ = text;
  // Tail truncation, as the label of the toast shows one line.
  label_->setText(label_->fontMetrics().elidedText(text, Qt::ElideRight, kWidth));
}

void TQToastView::presentToastView(QWidget* host) {
  if (!host) return;
  host_ = host;
  host->setAttribute(Qt::WA_TransparentForMouseEvents, true);

  // The QPointer turns a late timer call into a no-op once the toast is gone.
  QPointer<TQToastView> self(this);
  dismissTimer_ = queue_.after(kShowTime, [self] {
    if (self) self->dismiss();
  });

  setParent(host);
  const QPoint centre = host->rect().center();
  // The constructor fixed the size; without lifting both limits the pop could not shrink or grow
  // the widget.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setGeometry(scaledAround(centre, 1.0));
  label_->setGeometry(rect());
  show();
  raise();

  // Pops in: 0.1, 1.2, 0.9, 1.0 of its size over 0.3 s.
  auto* pop = new QPropertyAnimation(this, "geometry", this);
  pop->setDuration(300);
  pop->setKeyValueAt(0.0, scaledAround(centre, 0.1));
  pop->setKeyValueAt(1.0 / 3, scaledAround(centre, 1.2));
  pop->setKeyValueAt(2.0 / 3, scaledAround(centre, 0.9));
  pop->setKeyValueAt(1.0, scaledAround(centre, 1.0));
  // The label is in no layout, so it has to follow each animated size by hand.
  connect(pop, &QVariantAnimation::valueChanged, this, [this] { label_->setGeometry(rect()); });
  pop->start(QAbstractAnimation::DeleteWhenStopped);
}

void TQToastView::dismiss() {
  // The show timer and a caller may both ask for this; the first one wins.
  if (dismissing_) return;
  dismissing_ = true;
  dismissTimer_.cancel();
  auto* effect = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", this);
  fade->setDuration(static_cast<int>(kFadeTime.count()));
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
  QPointer<TQToastView> self(this);
  fadeTimer_ = queue_.after(kFadeTime, [self] {
    if (self) self->finishDismiss();
  });
}

void TQToastView::finishDismiss() {
  if (host_) host_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  // Forgetting the host keeps the destructor from unblocking it again, which matters if another
  // toast has blocked it since.
  host_ = nullptr;
  hide();
  setParent(nullptr);
  deleteLater();
}

void TQToastView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap& background = toastBackground();
  if (!background.isNull()) {
    // Stretchable with caps of 4 on every side.
    qDrawBorderPixmap(&painter, rect(), QMargins(4, 4, 4, 4), background);
  } else {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 190));
    painter.drawRoundedRect(rect(), 6, 6);
  }
}

}  // namespace samblor
