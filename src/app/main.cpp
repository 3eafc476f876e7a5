// Process entry: SIGPIPE is ignored (peers close sockets under us), the shell runs the
// application delegate, and an exception that escapes it is logged before the process ends.
#include <csignal>
#include <exception>

#include <QApplication>

#include "app/AppShell.h"
#include "platform/Log.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    QApplication app(argc, argv);
    return samblor::runApplication(app);
  } catch (const std::exception& e) {
    SLOG_ERROR("Exception: -%s", e.what());
  } catch (...) {
    SLOG_ERROR("Exception: -unknown");
  }
  // A crash is not a clean end: the exit status says so.
  return 1;
}
