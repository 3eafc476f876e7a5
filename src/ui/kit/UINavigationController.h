#pragma once
// A stack of screens under a navigation bar. Push and pop, with or without the sliding animation;
// the bar can be hidden. The controller does not own its screens (their creators do): a screen
// that is destroyed leaves the stack, and the controller lets go of the remaining ones when it dies.
// Appearance calls reach a screen only while the controller is visible; when it becomes visible
// the top screen gets them.

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <vector>

#include "ui/kit/UINavigationBar.h"
#include "ui/kit/UIViewController.h"

namespace samblor {

class UINavigationController : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTransitionMs = 300;

  explicit UINavigationController(UIViewController* root = nullptr, QWidget* parent = nullptr);
  ~UINavigationController() override;

  void pushViewController(UIViewController* screen, bool animated);
  // The screen taken off, or nullptr when only the root is left.
  UIViewController* popViewControllerAnimated(bool animated);
  void popToRootViewControllerAnimated(bool animated);
  // Pops until `screen` is on top; nothing when it is not in the stack.
  void popToViewController(UIViewController* screen, bool animated);
  // Replaces the whole stack (the last is shown).
  void setViewControllers(const std::vector<UIViewController*>& screens);

  std::vector<UIViewController*> viewControllers() const;
  UIViewController* topViewController() const;
  UIViewController* rootViewController() const;
  bool isTransitioning() const { return animation_ != nullptr; }

  void setNavigationBarHidden(bool hidden, bool animated = false);
  bool isNavigationBarHidden() const { return barHidden_; }
  UINavigationBar* navigationBar() const { return bar_; }

  // The area the screens fill (below the bar, or all of it with the bar hidden).
  QRect contentRect() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void compact();
  void attach(UIViewController* screen);
  void detach(UIViewController* screen);
  void transition(UIViewController* from, UIViewController* to, bool forward, bool animated,
                  std::vector<UIViewController*> removed);
  void finishTransition();
  void updateBar();
  void layoutScreens();
  bool appearing() const { return isVisible(); }

  UINavigationBar* bar_;
  QWidget* content_;
  std::vector<QPointer<UIViewController>> stack_;
  QPointer<UIViewController> appeared_;  // the top screen that got viewDidAppear
  QVariantAnimation* animation_ = nullptr;
  std::function<void()> finishPending_;
  bool barHidden_ = false;
};

}  // namespace samblor
