/*
 * Keeps one root widget stretched over the window, both when it is set and on later resizes.
 */
#include "ui/kit/UIWindow.h"

namespace samblor {

UIWindow::UIWindow(const QRect& bounds) : QWidget(nullptr) {
  setObjectName("mainWindow");
  resize(bounds.size());
}

void UIWindow::setRootViewController(QWidget* root) {
  if (root_ == root) return;
  // Deferred to the event loop, since the old root may still be running the handler that replaced
  // it.
  if (root_) root_->deleteLater();
  root_ = root;
  if (root_) {
    root_->setParent(this);
    root_->setGeometry(rect());
    root_->show();
  }
}

void UIWindow::makeKeyAndVisible() {
  show();
  raise();
  activateWindow();
}

void UIWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (root_) root_->setGeometry(rect());
}

}  // namespace samblor
