/*
 * Lays the help pages side by side in a scroll area that is dragged with the left mouse button.
 * When the scroller comes to rest, scrollViewDidEndDecelerating reads the offset, has HelpPages
 * pick the page start and animates the horizontal bar to it. The constructor builds the widgets
 * without geometry; the view hooks all run one layout pass, which can be repeated at any time.
 * Closing detaches the view without deleting it.
 */
#include "ui/manage/HelpViewController.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QVariantAnimation>

#include "ui/kit/BundleImage.h"
#include "ui/kit/Localization.h"
#include "ui/manage/HelpPages.h"

namespace samblor {

HelpViewController::HelpViewController(QWidget* parent)
    : UIViewController(parent), scrollView_(new QScrollArea(this)), content_(new QWidget) {
  scrollView_->setObjectName("scrollView");
  scrollView_->setFrameShape(QFrame::NoFrame);
  // The content is three views wide and sized by the layout pass; a resizable widget would be
  // fitted to the viewport instead.
  scrollView_->setWidgetResizable(false);
  scrollView_->setWidget(content_);
  content_->setObjectName("contentView");
  for (int i = 0; i < HelpPages::kPageCount; ++i) {
    auto* page = new QLabel(content_);
    page->setObjectName(QString("help%1View").arg(i + 1));
    page->setAlignment(Qt::AlignCenter);
    page->setScaledContents(true);
    const QString image = QString("help%1.png").arg(i + 1);
    if (BundleImage::exists(image)) page->setPixmap(bundleImage(image, BundleImage::naturalSize(image) * 2));
    else page->setText(QString("%1 %2/%3").arg(L("HELP_TITLE")).arg(i + 1).arg(HelpPages::kPageCount));
    pages_[i] = page;
  }
  close_ = new QPushButton(L("Close"), this);
  close_->setObjectName("closeHelpView");
  connect(close_, &QPushButton::clicked, this, [this] { closeHelpView(); });
  QScroller::grabGesture(scrollView_->viewport(), QScroller::LeftMouseButtonGesture);
  connect(QScroller::scroller(scrollView_->viewport()), &QScroller::stateChanged, this, [this](QScroller::State state) {
    // Inactive follows both a flick that ran out and a drag released without speed. The snap moves
    // the scroll bar and not the scroller, so it does not lead back here.
    if (state == QScroller::Inactive) scrollViewDidEndDecelerating();
  });
}

void HelpViewController::viewDidLoad() { layoutSubviewsForOrientationChange(); }

void HelpViewController::viewDidAppear(bool) { layoutSubviewsForOrientationChange(); }

void HelpViewController::viewDidLayoutSubviews() { layoutSubviewsForOrientationChange(); }

void HelpViewController::layoutSubviewsForOrientationChange() {
  scrollView_->setGeometry(rect());
  // No scroll indicators; paging is done by scrollViewDidEndDecelerating.
  scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int w = width();
  const int h = scrollView_->height();
  content_->resize(HelpPages::contentSize(w, h));
  for (int i = 0; i < HelpPages::kPageCount; ++i) pages_[i]->setGeometry(HelpPages::pageFrame(i, w, h));
  close_->adjustSize();
  close_->move(width() - close_->width() - 10, 10);
  close_->raise();
}

QPointF HelpViewController::contentOffset() const {
  return QPointF(scrollView_->horizontalScrollBar()->value(), scrollView_->verticalScrollBar()->value());
}

void HelpViewController::setContentOffset(const QPointF& offset, bool animated) {
  // A snap still running would go on writing its own values over the new offset.
  if (snap_) snap_->stop();
  QScrollBar* bar = scrollView_->horizontalScrollBar();
  scrollView_->verticalScrollBar()->setValue(qRound(offset.y()));
  const int target = qRound(offset.x());
  if (!animated || bar->value() == target) {
    bar->setValue(target);
    return;
  }
  auto* animation = new QVariantAnimation(this);
  animation->setStartValue(bar->value());
  animation->setEndValue(target);
  animation->setDuration(kSnapMs);
  connect(animation, &QVariantAnimation::valueChanged, bar, [bar](const QVariant& v) { bar->setValue(v.toInt()); });
  // The animation deletes itself when it stops; the QPointer then turns null, so the next call
  // does not stop a dead object.
  snap_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HelpViewController::scrollViewDidEndDecelerating() {
  // At width 320 a stop at 500 slides back to 320, the second page.
  setContentOffset(HelpPages::snappedOffset(contentOffset(), width()), true);
}

void HelpViewController::closeHelpView() {
  // A second close finds no parent and does nothing.
  if (!parentWidget()) return;
  hide();
  setParent(nullptr);
}

}  // namespace samblor
