#pragma once

#include <QApplication>
#include <QWidget>
#include <memory>

namespace samblor {

// Reads the command line (--settings FILE), loads the settings, builds the window and runs the loop.
int runApplication(QApplication& app);

// The top-level window (the root of the navigation).
std::unique_ptr<QWidget> makeMainWindow();

}  // namespace samblor
