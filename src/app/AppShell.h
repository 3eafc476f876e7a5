#pragma once
// The application shell: reads the command line (--settings FILE, --quit-after MS), loads the
// settings, bridges the main queue to the Qt event loop, creates the application delegate and
// runs its launch sequence, then the event loop; it forwards the application's state changes
// (active, inactive, hidden) to the delegate; SIGTERM and SIGINT quit it normally.

#include <QApplication>
#include <memory>

#include "ui/kit/UIWindow.h"

namespace samblor {

class UINavigationController;

int runApplication(QApplication& app);

// SIGTERM and SIGINT (the desktop session ending, Ctrl+C) end the event loop as a normal quit,
// so everything torn down after it (recordings finished) is; a second signal ends the process at
// once. The handler only writes to a pipe that the event loop reads.
void quitOnTerminationSignals(QCoreApplication& app);

// The application window, the size of the main screen's bounds, titled with the app's name and
// holding an empty navigation controller until the launch gives it its own.
std::unique_ptr<UIWindow> makeMainWindow();

// The application's navigation-bar look: default style, opaque, the bar images, black tint, and
// (withTitleAttributes) black bold 17-point titles.
void applyNavigationBarLook(UINavigationController& navigation, bool withTitleAttributes);

}  // namespace samblor
