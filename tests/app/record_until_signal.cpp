// A process that records one channel of a simulated camera until a signal ends it: the app's own
// signal handling and teardown, with one channel cell in place of the screens. Prints
// "RECORDING <file>" once the file is being written. Arguments: settings file, device port.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/AppShell.h"
#include "base/utilities/NETStatusObj.h"
#include "device/TQDeviceManager.h"
#include "device/controller/DataController.h"
#include "platform/Settings.h"
#include "ui/kit/MainQueueBridge.h"
#include "ui/viewing/ChannelViewController.h"

using namespace samblor;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QApplication app(argc, argv);
  Settings::shared().load(argv[1]);
  MainQueueBridge bridge;
  quitOnTerminationSignals(app);
  NETStatusObj::sharedInstance().setIsHaveNet(true);
  NETStatusObj::sharedInstance().setIsWIFI(true);

  auto device = std::make_shared<Device>();
  device->setDeviceId(41);
  device->setUdid("SIGCAM");
  device->setName("Hall");
  device->setUserName("admin");
  device->setPassword("pw");
  device->setDeviceConType(1);
  device->setAddress("127.0.0.1");
  device->setMediaPort(static_cast<uint32_t>(std::atoi(argv[2])));
  TQDeviceManager::sharedInstance().addDevice(device);

  auto cell = std::make_unique<ChannelViewController>();
  cell->resize(320, 260);
  cell->show();
  cell->startLive(device, 0);

  // Records once pictures come; tells the test when a good part of the file is written.
  bool asked = false, told = false;
  int drawnAtStart = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!asked && cell->isDeviceHasVideo()) {
      asked = true;
      cell->startRecord();
    }
    if (asked && !told && !cell->recordMark()->isHidden()) {
      if (!drawnAtStart) drawnAtStart = cell->framesDrawn();
      if (cell->framesDrawn() - drawnAtStart >= 25) {
        told = true;
        std::printf("RECORDING %s\n", cell->dataController().recordingFile().c_str());
        std::fflush(stdout);
      }
    }
  });
  poll.start(20);
  const int result = app.exec();
  poll.stop();
  // As in the app: the screens go after the event loop, and with them every recording's file.
  cell.reset();
  std::printf("FINISHED\n");
  return result;
}
