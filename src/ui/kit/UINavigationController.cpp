/*
 * Keeps a stack of screens under a navigation bar and moves between them with paired appearance
 * callbacks. Push, pop and setViewControllers first settle a running animation and drop dead
 * entries, then change the stack and hand over to transition. That sends the "will" callbacks at
 * once and puts the "did" callbacks, hiding and detaching into one closure, run immediately or
 * when the animation ends. appeared_ names the screen that was last told it appeared, and the show
 * and hide events use it to keep the callbacks balanced.
 */
#include "ui/kit/UINavigationController.h"

#include <QShowEvent>
#include <algorithm>

#include "platform/Log.h"

namespace samblor {

UINavigationController::UINavigationController(UIViewController* root, QWidget* parent) : QWidget(parent) {
  setObjectName("navigationController");
  bar_ = new UINavigationBar(this);
  content_ = new QWidget(this);
  content_->setObjectName("navigationContent");
  connect(bar_, &UINavigationBar::backRequested, this, [this] { popViewControllerAnimated(true); });
  if (root) setViewControllers({root});
}

UINavigationController::~UINavigationController() {
  // The pending closure uses the stack and the screens, so it has to run while they are intact.
  finishTransition();
  compact();
  // Detaching takes the screens out of content_, which would otherwise delete them as its
  // children.
  for (auto& screen : stack_) detach(screen);
  stack_.clear();
}

void UINavigationController::compact() {
  stack_.erase(std::remove_if(stack_.begin(), stack_.end(), [](const QPointer<UIViewController>& p) { return p.isNull(); }),
               stack_.end());
}

void UINavigationController::attach(UIViewController* screen) {
  screen->navigation_ = this;
  screen->loadViewIfNeeded();
  // Reparenting hides a widget, so a screen already in place is left alone.
  if (screen->parentWidget() != content_) screen->setParent(content_);
  screen->setGeometry(QRect(QPoint(0, 0), content_->size()));
  // setViewControllers attaches kept screens again; without this their signals would be connected
  // twice.
  disconnect(screen, nullptr, this, nullptr);
  connect(screen, &UIViewController::navigationItemChanged, this, &UINavigationController::updateBar);
  // QPointers may still see a widget that is being destroyed: drop it by address.
  QObject* dying = screen;
  connect(screen, &QObject::destroyed, this, [this, dying] {
    stack_.erase(std::remove_if(stack_.begin(), stack_.end(),
                                [dying](const QPointer<UIViewController>& p) { return p.isNull() || p.data() == dying; }),
                 stack_.end());
    if (static_cast<QObject*>(appeared_.data()) == dying) appeared_ = nullptr;
    updateBar();
    // The screen beneath was hidden when it was covered, so it has to be shown again.
    if (auto* top = topViewController()) top->show();
  });
}

void UINavigationController::detach(UIViewController* screen) {
  if (!screen) return;
  disconnect(screen, nullptr, this, nullptr);
  screen->navigation_ = nullptr;
  screen->hide();
  screen->setParent(nullptr);
}

std::vector<UIViewController*> UINavigationController::viewControllers() const {
  std::vector<UIViewController*> out;
  for (auto& p : stack_)
    if (p) out.push_back(p);
  return out;
}

UIViewController* UINavigationController::topViewController() const {
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
    if (*it) return *it;
  return nullptr;
}

UIViewController* UINavigationController::rootViewController() const {
  for (auto& p : stack_)
    if (p) return p;
  return nullptr;
}

void UINavigationController::pushViewController(UIViewController* screen, bool animated) {
  if (!screen) return;
  finishTransition();
  compact();
  // A screen listed twice would have to be both the covered and the covering one.
  if (std::find(stack_.begin(), stack_.end(), screen) != stack_.end()) {
    SLOG_WARN("navigation: a screen already in the stack is not pushed again");
    return;
  }
  UIViewController* from = topViewController();
  attach(screen);
  stack_.emplace_back(screen);
  transition(from, screen, true, animated, {});
}

UIViewController* UINavigationController::popViewControllerAnimated(bool animated) {
  finishTransition();
  compact();
  // The root stays: with fewer than two screens there is nothing to go back to.
  if (stack_.size() < 2) return nullptr;
  UIViewController* from = stack_.back();
  // The screen must leave the stack before the transition, whose closure detaches only screens
  // that are no longer in it.
  stack_.pop_back();
  transition(from, topViewController(), false, animated, {from});
  return from;
}

void UINavigationController::popToRootViewControllerAnimated(bool animated) {
  finishTransition();
  compact();
  if (stack_.size() < 2) return;
  popToViewController(stack_.front(), animated);
}

void UINavigationController::popToViewController(UIViewController* screen, bool animated) {
  finishTransition();
  compact();
  auto it = std::find(stack_.begin(), stack_.end(), screen);
  // Nothing happens for a screen that is not in the stack or is already on top.
  if (it == stack_.end() || it + 1 == stack_.end()) return;
  UIViewController* from = stack_.back();
  std::vector<UIViewController*> removed;
  // With A, B, C, D and B as the target, C and D are removed; D is the one that slides out, and C
  // is just detached.
  for (auto r = it + 1; r != stack_.end(); ++r) removed.push_back(*r);
  stack_.erase(it + 1, stack_.end());
  transition(from, screen, false, animated, removed);
}

void UINavigationController::setViewControllers(const std::vector<UIViewController*>& screens) {
  finishTransition();
  compact();
  UIViewController* from = topViewController();
  std::vector<UIViewController*> removed;
  // Screens missing from the new list are noted before the stack is cleared; those in both lists
  // stay attached.
  for (auto& p : stack_)
    if (std::find(screens.begin(), screens.end(), p.data()) == screens.end()) removed.push_back(p);
  stack_.clear();
  for (auto* s : screens) {
    // Nulls and repeats are skipped, so A, null, B, A becomes A, B.
    if (!s || std::find(stack_.begin(), stack_.end(), s) != stack_.end()) continue;
    attach(s);
    stack_.emplace_back(s);
  }
  UIViewController* to = topViewController();
  // The top screen does not change, so it gets no appearance callbacks; only the screens below are
  // swapped.
  if (from == to) {
    for (auto* r : removed) detach(r);
    for (auto* s : viewControllers())
      if (s != to) s->hide();
    if (to) to->show();
    updateBar();
    return;
  }
  transition(from, to, true, false, removed);
}

void UINavigationController::transition(UIViewController* from, UIViewController* to, bool forward, bool animated,
                                        std::vector<UIViewController*> removed) {
  // Read once here, so that the "will" and "did" callbacks agree even if visibility changes during
  // the animation.
  const bool visible = appearing();
  // A screen that was never told it appeared must not be told it disappears.
  const bool fromAppeared = from && appeared_ == from;
  if (fromAppeared) from->viewWillDisappear(animated);
  if (to && visible) to->viewWillAppear(animated);
  updateBar();
  layoutScreens();
  if (to) {
    to->show();
    to->raise();
  }

  // Screens can be destroyed during the animation; the weak pointers let the closure skip them.
  QPointer<UIViewController> fromP(from), toP(to);
  std::vector<QPointer<UIViewController>> removedP(removed.begin(), removed.end());
  auto finish = [this, fromP, toP, removedP, animated, fromAppeared, visible] {
    if (fromP && fromP != toP) {
      fromP->hide();
      // Undoes the slide offset, so the screen is in place when it is shown again.
      fromP->move(0, 0);
      if (fromAppeared) fromP->viewDidDisappear(animated);
    }
    // A callback may have put a removed screen back on the stack; such a screen stays attached.
    for (auto& r : removedP)
      if (r && std::find(stack_.begin(), stack_.end(), r) == stack_.end()) detach(r);
    if (toP) {
      toP->move(0, 0);
      if (visible) {
        appeared_ = toP;
        toP->viewDidAppear(animated);
      } else {
        appeared_ = nullptr;
      }
    } else {
      appeared_ = nullptr;
    }
  };

  // A slide needs two screens and a visible controller; otherwise the end state is applied at
  // once.
  if (!animated || !from || !to || !visible) {
    finish();
    return;
  }
  const int w = content_->width();
  finishPending_ = finish;
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kTransitionMs);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  // On a pop the leaving screen slides away above the one it uncovers, but the target was raised
  // just before.
  if (!forward) from->raise();
  // The covered screen moves 0.3 of the width while the upper one moves all of it. At a width of
  // 320 and an eased value of 0.5, a push has the new screen at 160 and the old one at -48; a pop
  // has the leaving screen at 160 and the target at -48.
  connect(animation_, &QVariantAnimation::valueChanged, this, [fromP, toP, w, forward](const QVariant& v) {
    const double t = v.toDouble();
    if (forward) {
      if (toP) toP->move(static_cast<int>(w * (1.0 - t)), 0);
      if (fromP) fromP->move(static_cast<int>(-w * 0.3 * t), 0);
    } else {
      if (fromP) fromP->move(static_cast<int>(w * t), 0);
      if (toP) toP->move(static_cast<int>(-w * 0.3 * (1.0 - t)), 0);
    }
  });
  connect(animation_, &QVariantAnimation::finished, this, &UINavigationController::finishTransition);
  animation_->start();
}

void UINavigationController::finishTransition() {
  if (!animation_) return;
  auto* animation = animation_;
  // Cleared first, so a callback that comes back here during the closure returns at once.
  animation_ = nullptr;
  animation->disconnect(this);
  animation->stop();
  // This may run from the animation's own finished signal, so it cannot be deleted directly.
  animation->deleteLater();
  // Moved out before the call, because a callback may start a new transition and store its own
  // closure.
  auto finish = std::move(finishPending_);
  finishPending_ = nullptr;
  if (finish) finish();
}

void UINavigationController::updateBar() {
  compact();
  UIViewController* below = stack_.size() >= 2 ? stack_[stack_.size() - 2].data() : nullptr;
  bar_->showItems(topViewController(), below);
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool /*animated*/) {
  if (barHidden_ == hidden) return;
  barHidden_ = hidden;
  bar_->setVisible(!hidden);
  layoutScreens();
}

QRect UINavigationController::contentRect() const {
  if (barHidden_) return rect();
  // The height is held at 0 when the controller is lower than the bar.
  return QRect(0, UINavigationBar::kHeight, width(), std::max(0, height() - UINavigationBar::kHeight));
}

void UINavigationController::layoutScreens() {
  bar_->setGeometry(0, 0, width(), UINavigationBar::kHeight);
  content_->setGeometry(contentRect());
  // Only the size changes, so screens in the middle of a slide keep their horizontal offset.
  for (auto& p : stack_)
    if (p) p->resize(content_->size());
}

void UINavigationController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutScreens();
}

void UINavigationController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as restoring a minimised window, and do
  // not count as appearing.
  if (event->spontaneous()) return;
  layoutScreens();
  UIViewController* top = topViewController();
  // Covers a stack filled before the controller was shown, and a return after hideEvent cleared
  // appeared_. During an animation the closure sends these callbacks instead.
  if (top && appeared_ != top && !animation_) {
    top->viewWillAppear(false);
    top->show();
    appeared_ = top;
    top->viewDidAppear(false);
  }
}

void UINavigationController::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // Settling first makes appeared_ name the final top screen, which then gets its disappearance
  // callbacks.
  finishTransition();
  if (auto* top = appeared_.data()) {
    // Cleared so that the next show event makes the top screen appear again.
    appeared_ = nullptr;
    top->viewWillDisappear(false);
    top->viewDidDisappear(false);
  }
}

}  // namespace samblor
