#pragma once
// Runs the platform main queue inside the Qt event loop: posted work wakes the loop, and a
// single-shot timer fires for the next timed task.

#include <QObject>
#include <QTimer>

namespace samblor {

class MainQueueBridge : public QObject {
  Q_OBJECT
 public:
  explicit MainQueueBridge(QObject* parent = nullptr);
  ~MainQueueBridge() override;

 private slots:
  void pump();

 private:
  void armTimer();
  QTimer timer_;
};

}  // namespace samblor
