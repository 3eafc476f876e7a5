#pragma once
// Shared set-up of the application tests: a private data root, user defaults in it, an in-memory
// credential store, no Wi-Fi network and a fixed reachability, and the main queue bridged to Qt.

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/CredentialStore.h"
#include "platform/NetworkMonitor.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"
#include "platform/WifiInfo.h"
#include "ui/kit/UIAlertView.h"

namespace samblor::testenv {

class FixedProbe : public ReachabilityProbe {
 public:
  std::atomic<ReachabilityStatus> status{ReachabilityStatus::ViaWiFi};
  std::atomic<bool> localWiFi{true};
  // Probes may block on the network: each one made on the main thread is counted.
  std::atomic<int> mainThreadProbes{0};
  const std::thread::id mainThread = std::this_thread::get_id();
  ReachabilityStatus statusForHost(const std::string&) override {
    countThread();
    return status;
  }
  bool localWiFiUp() override {
    countThread();
    return localWiFi;
  }

 private:
  void countThread() {
    if (std::this_thread::get_id() == mainThread) ++mainThreadProbes;
  }
};

struct Environment {
  QTemporaryDir home;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<FakeWifiInfo> wifi = std::make_shared<FakeWifiInfo>();
  std::shared_ptr<FixedProbe> probe = std::make_shared<FixedProbe>();

  // Before QApplication and before anything reads a path.
  Environment() {
    setenv("SAMBLOR_HOME", home.path().toLocal8Bit().constData(), 1);
    CredentialStore::setShared(store);
    WifiInfo::setShared(wifi);
    NetworkMonitor::setSharedProbe(probe);
  }

  // Every file under the data root whose bytes contain `needle`.
  QStringList filesContaining(const QByteArray& needle) const {
    QStringList hits;
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile f(path);
      if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) hits << path;
    }
    return hits;
  }
};

inline void closeAllAlerts() {
  for (auto* a : UIAlertView::openAlerts()) a->dismiss();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline QStringList openAlertTitles() {
  QStringList out;
  for (auto* a : UIAlertView::openAlerts()) out << a->titleKey();
  return out;
}

}  // namespace samblor::testenv
