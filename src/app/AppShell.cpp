#include "app/AppShell.h"

#include <QCommandLineParser>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "platform/Settings.h"
#include "ui/kit/MainQueueBridge.h"

namespace samblor {

std::unique_ptr<QWidget> makeMainWindow() {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("SAMBLOR");
  window->setObjectName("mainWindow");
  auto* layout = new QVBoxLayout(window.get());
  auto* title = new QLabel("SAMBLOR", window.get());
  title->setObjectName("titleLabel");
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  window->resize(static_cast<int>(Settings::shared().integer("screenWidth", 640)) / 2,
                 static_cast<int>(Settings::shared().integer("screenHeight", 1136)) / 2);
  return window;
}

int runApplication(QApplication& app) {
  QApplication::setApplicationName("samblor");
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption settingsOption("settings", "Settings file overriding the defaults.", "file");
  QCommandLineOption quitAfter("quit-after", "Quit after this many milliseconds (tests).", "ms");
  parser.addOption(settingsOption);
  parser.addOption(quitAfter);
  parser.process(app);
  if (!Settings::shared().load(parser.value(settingsOption).toStdString()))
    SLOG_WARN("settings could not be loaded completely; using what was read");

  MainQueueBridge bridge;
  auto window = makeMainWindow();
  window->show();
  if (parser.isSet(quitAfter)) {
    bool ok = false;
    int ms = parser.value(quitAfter).toInt(&ok);
    if (ok) QTimer::singleShot(ms, &app, &QApplication::quit);
  }
  return app.exec();
}

}  // namespace samblor
