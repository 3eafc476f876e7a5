#pragma once
// The one application window: the size of the main screen's bounds, filled by its root view
// (the root navigation controller), which it owns.

#include <QPointer>
#include <QWidget>

namespace samblor {

class UIWindow : public QWidget {
  Q_OBJECT
 public:
  explicit UIWindow(const QRect& bounds);

  // Takes ownership; the previous root is deleted.
  void setRootViewController(QWidget* root);
  QWidget* rootViewController() const { return root_; }
  void makeKeyAndVisible();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> root_;
};

}  // namespace samblor
