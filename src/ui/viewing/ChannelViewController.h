#pragma once
// One video cell: shows one channel of one device through its own device controller and picture
// view. Commands come on the main thread; the controller's callbacks arrive on its threads and
// only post to the main queue. The blocking connection start and the stop run on the cell's
// control queue, never on the main thread, so the screen never waits for a connection.

#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "device/Device.h"
#include "device/OWSPTypes.h"
#include "device/controller/renderDelegate.h"
#include "platform/SerialQueue.h"
#include "ui/kit/UIViewController.h"
#include "ui/video/LatestPictureSlot.h"
#include "ui/viewing/ChannelCellRules.h"

class QLabel;
class QProgressBar;

namespace samblor {

class ChannelViewController;
class DataController;
class TQDeviceManager;
class PictureView;

class ChannelViewControllerDelegate {
 public:
  virtual ~ChannelViewControllerDelegate() = default;
  virtual void channelViewControllerSessionFailedForDevice(ChannelViewController*, int /*deviceId*/, int /*channel*/) {}
  virtual void channelViewControllerDidStop(ChannelViewController*, bool /*stopped*/) {}
  virtual void channelViewControllerDidFailedTalk(ChannelViewController*, bool /*failed*/) {}
  virtual void channelViewControllerShouldReloadButton(ChannelViewController*, std::shared_ptr<Device>) {}
  // A recording asked for could not start, or stopped by itself; the cell is live again and has
  // shown `text` to the user.
  virtual void channelViewControllerRecordFailed(ChannelViewController*, const std::string& /*text*/) {}
};

// Receives the touches of a cell (the grid).
class ChannelTouchDelegate {
 public:
  virtual ~ChannelTouchDelegate() = default;
  virtual void touchesBegan(ChannelViewController* cell, QPoint pointInGrid) = 0;
  virtual void touchesMoved(ChannelViewController* cell, QPoint pointInGrid) = 0;
  virtual void touchesEnded(ChannelViewController* cell, QPoint pointInGrid) = 0;
  virtual void touchesCancelled(ChannelViewController* cell) = 0;
};

// The cell's bordered root view; orange when selected, grey otherwise.
class ChannelView : public QWidget {
  Q_OBJECT
 public:
  explicit ChannelView(QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  void setSelected(bool selected);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_ = false;
};

class ChannelViewController : public UIViewController, public renderDelegate {
  Q_OBJECT
 public:
  // `manager` is where the cell looks devices up (the shared list when null).
  explicit ChannelViewController(QWidget* parent = nullptr, TQDeviceManager* manager = nullptr);
  ~ChannelViewController() override;

  // ---- commands (main thread)
  void startLive(std::shared_ptr<Device> device, int channel);
  void startPlayRecordFile(std::shared_ptr<Device> device, const std::string& fileName, const OWSP_DateTime& startTime);
  void stopLive();
  void startRecord();
  void stopRecord();
  void snapshot();
  bool startAudio();
  void stopAudio();
  void startTalk();
  void stopTalk();
  void sendStreamType(int type);
  void ptzControl(int code);
  void ptzControl(int code, int argument);
  void updateChannelViewFrame(const QRect& rect);
  void setHasSmallView(bool small);
  void setSelected(bool selected);
  bool isBusy() const { return cell_.isBusy(); }

  // ---- properties
  int deviceId() const { return cell_.deviceId(); }
  int channel() const { return cell_.channel(); }
  int state() const { return cell_.state(); }
  bool stopRenderingFrame() const { return stopRenderingFrame_; }
  void setStopRenderingFrame(bool stop) { stopRenderingFrame_ = stop; }
  bool hasSmallView() const { return hasSmallView_; }
  bool isDeviceHasVideo() const { return isDeviceHasVideo_; }
  bool isStartAudio() const { return isStartAudio_; }
  bool isStartTalk() const { return isStartTalk_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* recordMark() const { return recLabel_; }
  ChannelView* channelView() const { return channelView_; }
  // The picture view (GL or raster).
  PictureView* glView() const { return glView_; }
  QProgressBar* spinner() const { return spinner_; }
  bool isSpinnerRunning() const;
  ChannelViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(ChannelViewControllerDelegate* d) { delegate_ = d; }
  ChannelTouchDelegate* touchDelegate() const { return touchDelegate_; }
  void setTouchDelegate(ChannelTouchDelegate* d) { touchDelegate_ = d; }
  DataController& dataController() const;
  // Pictures drawn since the cell was made (tests).
  int framesDrawn() const { return framesDrawn_; }
  // Pictures the decoder delivered; a busy main thread draws only the newest of them.
  int picturesDecoded() const { return picturesDecoded_.load(); }
  // True when no start or stop is queued or running on the control queue (tests).
  bool isControlIdle() const { return controlPending_ == 0; }
  // True while the talk indicator blinks or its 3.2 s answer time runs (tests).
  bool isWaitingForTalkAnswer() const;
  // True while a recording start or stop is queued or running (tests).
  bool isRecordPending() const { return recordPending_ != 0; }
  // Where recordings are started and stopped (tests).
  DispatchQueue& recordQueue() { return *recordQueue_; }

  // ---- renderDelegate (controller threads)
  void renderShow(std::shared_ptr<const YUVPicture> picture, int frameWidth, int frameHeight,
                  int framerate) override;
  void renderFailed(const std::string& text) override;
  void renderShowText(const std::string& text) override;
  void renderTalkGetRsp(bool accepted) override;
  void renderRecordStopped(const std::string& text) override;
  void reloadButton(bool unused) override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Control;
  enum class StopKind { Live, OtherStart, Error };

  void stopWith(StopKind kind);
  void startLiveDelay(std::shared_ptr<Device> device, uint64_t session);
  void runControl(std::function<void(DataController&)> work);
  void firstPicture(uint64_t session);
  void drawPicture(uint64_t session, const std::shared_ptr<const YUVPicture>& picture, int w, int h);
  void snapshotnextframe();
  void renderClear();
  void changetext(uint64_t session);
  void shanyishan();
  void closeshan();
  void showTalkIcon(bool shown);
  void stopTalkTimers();
  void recordStarted(uint64_t session, int result);
  void recordFailed(const QString& text);
  void setTitle(const QString& text);
  void setSpinnerRunning(bool running);
  std::shared_ptr<Device> currentDevice() const;
  // Posts `work` to the main queue; it runs only while the cell lives.
  void onMain(std::function<void()> work);
  void afterOnMain(Duration delay, std::function<void()> work);

  TQDeviceManager* manager_;
  std::shared_ptr<Control> control_;
  std::unique_ptr<SerialQueue> controlQueue_;
  // Recording starts and stops (a start writes the pre-roll), in order and off the main thread.
  std::unique_ptr<SerialQueue> recordQueue_;
  std::atomic<int> controlPending_{0};
  std::atomic<int> recordPending_{0};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  ChannelCellState cell_;                  // main thread
  std::atomic<uint64_t> liveSession_{0};   // mirror of cell_.session() for the controller threads
  std::atomic<bool> stopRenderingFrame_{false};
  std::atomic<int> videoWidth_{0}, videoHeight_{0}, frameRate_{0};
  bool isFirstgetFrame_ = false;
  bool hasSmallView_ = false;
  bool isDeviceHasVideo_ = false;
  bool isStartAudio_ = false;
  bool isStartTalk_ = false;
  bool didStartTalk_ = false, shouldShan_ = false, isShan_ = false;
  bool talkAsked_ = false;  // a talk request waits for its answer
  bool canalert_ = false;
  std::unique_ptr<Timer> shanTimer_;
  TimerHandle closeShanHandle_;
  bool closeShanPending_ = false;
  int connectMode_ = 0;
  std::string playFileName_;
  OWSP_DateTime playStartTime_{};
  int framesDrawn_ = 0;
  std::atomic<int> picturesDecoded_{0};

  ChannelViewControllerDelegate* delegate_ = nullptr;
  ChannelTouchDelegate* touchDelegate_ = nullptr;

  ChannelView* channelView_;
  PictureView* glView_;
  LatestPictureSlot pictureSlot_;  // decoder queue -> main
  QLabel* titleLabel_;
  QLabel* recLabel_;
  QProgressBar* spinner_;
  QLabel* voiceIcon_;
  QLabel* talkIcon_;
};

}  // namespace samblor
