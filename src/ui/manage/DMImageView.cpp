/*
 * Centres a fixed-size label in the screen and shows the symbol in it, placing it again on load,
 * on appearance and after a size change.
 */
#include "ui/manage/DMImageView.h"

#include <QLabel>
#include <QPixmap>

#include "ui/kit/Localization.h"
#include "ui/kit/UINavigationController.h"

namespace samblor {

DMImageView::DMImageView(QWidget* parent) : UIViewController(parent), imag_(new QLabel(this)) {
  imag_->setObjectName("imag");
  imag_->setAlignment(Qt::AlignCenter);
  setStyleSheet("background: white;");
}

// In a 320 x 568 view the frame starts at (0, 124). A view narrower than 320 gives a negative x,
// so both sides are cut equally.
QRect DMImageView::imageFrameForViewSize(const QSize& size) {
  return QRect(size.width() / 2 - kSymbolSide / 2, size.height() / 2 - kSymbolSide / 2, kSymbolSide, kSymbolSide);
}

void DMImageView::setimage(const QImage& image) {
  // Sharp module edges: no smoothing when the symbol is scaled up to the view.
  if (image.isNull()) {
    imag_->clear();
    return;
  }
  // Scaled to exactly the label's side, so the label neither crops nor pads it.
  imag_->setPixmap(QPixmap::fromImage(image.scaled(kSymbolSide, kSymbolSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

void DMImageView::viewDidLoad() {
  setTitle(L("CONFIG_WIFI"));
  setLeftBarButtonItem(UIBarButtonItem{L("NAV_BAR_TITLE"),
                                       [this] {
                                         // Looked up at the tap, because the pointer is null while
                                         // the screen is in no stack.
                                         if (auto* nav = navigationController()) nav->popViewControllerAnimated(false);
                                       },
                                       "backButton"});
  placeImage();
}

void DMImageView::viewDidAppear(bool) { placeImage(); }

void DMImageView::viewDidLayoutSubviews() { placeImage(); }

void DMImageView::placeImage() { imag_->setGeometry(imageFrameForViewSize(size())); }

}  // namespace samblor
