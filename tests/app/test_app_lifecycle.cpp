// The desktop's window and application states as the delegate's life cycle: only a minimised or
// hidden window (or a hidden or suspended application) is the background; focus changes are not.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/AppLifecycle.h"

using namespace samblor;

namespace {

using Event = std::variant<Qt::ApplicationState, QWindow::Visibility>;

// One row: the events are replayed in order, and calls is the exact list of callback names
// expected from them and from the launched() that follows, so a missing, repeated or reordered
// callback fails the row.
struct Case {
  const char* name;
  std::vector<Event> events;
  std::string calls;
};

// Replays the events through a fresh AppLifecycle whose four callbacks only append their names to
// one string. Windowed, Hidden, Maximized therefore reads "active resign background foreground
// active".
std::string run(const std::vector<Event>& events) {
  std::string calls;
  auto note = [&calls](const char* c) {
    // The text is captured by reference so that all four callbacks write to the same record, while
    // c is copied because the parameter is gone once note returns. The first name goes in without
    // a leading space.
    return [&calls, c] { calls += calls.empty() ? c : std::string(" ") + c; };
  };
  AppLifecycle lifecycle({note("resign"), note("background"), note("foreground"), note("active")});
  for (const auto& e : events) {
    if (auto* state = std::get_if<Qt::ApplicationState>(&e))
      lifecycle.applicationStateChanged(*state);
    else
      lifecycle.windowVisibilityChanged(std::get<QWindow::Visibility>(e));
  }
  lifecycle.launched();  // the start's own check comes after the platform's first report
  return calls;
}

TEST(AppLifecycle, DesktopStatesAsTheLifeCycle) {
  const Case cases[] = {
      {"a start that reports nothing is activated once", {}, "active"},
      {"a start that reports active is activated once", {Qt::ApplicationActive}, "active"},
      {"losing and taking back the focus changes nothing",
       {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive, Qt::ApplicationInactive},
       "active"},
      {"minimised and restored",
       {Qt::ApplicationActive, QWindow::Windowed, Qt::ApplicationInactive, QWindow::Minimized, QWindow::Windowed,
        Qt::ApplicationActive},
       "active resign background foreground active"},
      {"hidden and shown maximised", {QWindow::Windowed, QWindow::Hidden, QWindow::Maximized},
       "active resign background foreground active"},
      {"the platform's hidden and suspended states are the background",
       {Qt::ApplicationActive, Qt::ApplicationHidden, Qt::ApplicationSuspended, Qt::ApplicationActive},
       "active resign background foreground active"},
      {"a window still minimised keeps the background when the application is reported active",
       {Qt::ApplicationActive, QWindow::Minimized, Qt::ApplicationActive, QWindow::Windowed},
       "active resign background foreground active"},
      {"minimised before the first activation", {QWindow::Minimized}, "resign background"},
  };
  // In the last row launched() still runs after the window was reported minimised, and it must add
  // nothing: the expected text has no "active".
  for (const auto& c : cases) EXPECT_EQ(run(c.events), c.calls) << c.name;
}

}  // namespace
