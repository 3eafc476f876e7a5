#pragma once
// Shows the Wi-Fi setup's Data Matrix symbol, 320 x 320 points in the middle of the screen, so
// that the camera can read it through its lens.

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSize>

#include "ui/kit/UIViewController.h"

class QLabel;

namespace samblor {

class DMImageView : public UIViewController {
  Q_OBJECT
 public:
  static constexpr int kSymbolSide = 320;
  static constexpr int kSupportedInterfaceOrientations = 26;  // portrait and both landscapes

  explicit DMImageView(QWidget* parent = nullptr);

  // The symbol's frame in a view of that size: centred, 320 x 320.
  static QRect imageFrameForViewSize(const QSize& size);

  void setimage(const QImage& image);
  QLabel* imag() const { return imag_; }
  // The screen that opened this one; not owned, nothing is called on it.
  QObject* delegate() const { return delegate_; }
  void setDelegate(QObject* d) { delegate_ = d; }

  bool prefersStatusBarHidden() const { return true; }
  int supportedInterfaceOrientations() const { return kSupportedInterfaceOrientations; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  void placeImage();
  QLabel* imag_;
  QPointer<QObject> delegate_;
};

}  // namespace samblor
