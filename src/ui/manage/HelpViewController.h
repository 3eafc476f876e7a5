#pragma once
// The three-page help overlay shown over the live area. The holder adds this view to its own,
// keeps the screen after it closes, and sends layoutSubviewsForOrientationChange after a rotation.

#include <QPointF>
#include <QPointer>

#include "ui/kit/UIViewController.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVariantAnimation;

namespace samblor {

class HelpViewController : public UIViewController {
  Q_OBJECT
 public:
  static constexpr int kSupportedInterfaceOrientations = 26;  // portrait and both landscapes
  static constexpr int kSnapMs = 250;

  explicit HelpViewController(QWidget* parent = nullptr);

  QScrollArea* scrollView() const { return scrollView_; }
  QLabel* help1View() const { return pages_[0]; }
  QLabel* help2View() const { return pages_[1]; }
  QLabel* help3View() const { return pages_[2]; }
  QPushButton* closeButton() const { return close_; }

  QPointF contentOffset() const;
  void setContentOffset(const QPointF& offset, bool animated);

  void layoutSubviewsForOrientationChange();
  void didRotateFromInterfaceOrientation() { layoutSubviewsForOrientationChange(); }
  // A swipe ended: settle on the page at or left of the stop point.
  void scrollViewDidEndDecelerating();
  // The close control: takes the overlay off its holder's view.
  void closeHelpView();

  bool shouldAutorotate() const { return true; }
  int supportedInterfaceOrientations() const { return kSupportedInterfaceOrientations; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  QScrollArea* scrollView_;
  QWidget* content_;
  QLabel* pages_[3];
  QPushButton* close_;
  QPointer<QVariantAnimation> snap_;
};

}  // namespace samblor
