/*
 * Holds what the navigation bar shows for a screen and emits navigationItemChanged after storing a
 * value, even an equal one, so a listener reads the new state.
 */
#include "ui/kit/UIViewController.h"

#include <QResizeEvent>

#include "ui/kit/UINavigationController.h"

namespace samblor {

UIViewController::UIViewController(QWidget* parent) : QWidget(parent) {}

UIViewController::~UIViewController() = default;

UINavigationController* UIViewController::navigationController() const { return navigation_.data(); }

void UIViewController::setTitle(const QString& title) {
  title_ = title;
  emit navigationItemChanged();
}

void UIViewController::setLeftBarButtonItem(std::optional<UIBarButtonItem> item) {
  left_ = std::move(item);
  emit navigationItemChanged();
}

void UIViewController::setRightBarButtonItem(std::optional<UIBarButtonItem> item) {
  right_ = std::move(item);
  emit navigationItemChanged();
}

void UIViewController::setHidesBackButton(bool hides) {
  hidesBackButton_ = hides;
  emit navigationItemChanged();
}

void UIViewController::loadViewIfNeeded() {
  if (loaded_) return;
  // Set before the call, so that a viewDidLoad() override that leads back here returns at once and
  // does not load twice.
  loaded_ = true;
  viewDidLoad();
}

void UIViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Resizes before loading stay silent, so an override can rely on viewDidLoad() having started.
  if (loaded_ && event->oldSize() != event->size()) viewDidLayoutSubviews();
}

}  // namespace samblor
