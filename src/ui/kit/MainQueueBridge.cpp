/*
 * Each pump() runs the queue once and then arms the timer for the next deadline; the wake handler
 * and the timer both lead back to it.
 */
#include "ui/kit/MainQueueBridge.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>

#include "platform/SerialQueue.h"

namespace samblor {

MainQueueBridge::MainQueueBridge(QObject* parent) : QObject(parent) {
  mainQueue().bindToCurrentThread();
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &MainQueueBridge::pump);
  // Queued, so a wake from another thread still pumps on this object's thread.
  mainQueue().setWakeHandler([this] { QMetaObject::invokeMethod(this, "pump", Qt::QueuedConnection); });
  // Picks up work posted before the handler was set.
  QMetaObject::invokeMethod(this, "pump", Qt::QueuedConnection);
}

MainQueueBridge::~MainQueueBridge() { mainQueue().setWakeHandler({}); }

void MainQueueBridge::pump() {
  mainQueue().runOnce();
  armTimer();
}

void MainQueueBridge::armTimer() {
  auto next = mainQueue().nextDeadline();
  if (!next) {
    timer_.stop();
    return;
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - mainQueue().clock().now()).count();
  // An overdue task gives 0; the cap of 86,400,000 ms fits an int, and waking early just arms the
  // timer again.
  timer_.start(static_cast<int>(std::clamp<long long>(wait, 0, 24 * 3600 * 1000LL)));
}

}  // namespace samblor
