#pragma once
// The device controller of one view of one device channel: live start and stop over every path
// the cloud client offers, the media hand-off to decoder, recorder and audio, the commands (PTZ,
// talk-back, listening, recording, stream kind, record search and playback), the LAN search and
// the online status poll.
//
// Threads. startLive blocks (device-server look-up, cloud query) and is never called on the main
// thread. Broker callbacks and parsing run on the connections' receive queues, decoded pictures
// on the decoder queue, cloud status answers on the pooled links' queue (the main queue), audio
// starts on the main queue. The controller's own state sits behind one leaf lock that is never
// held while it calls out; each parser is used under a lock of its own by the thread feeding it.
// Work that callbacks start and that may block or stop the brokers (restarts, the switch to the
// backup path, stops after a refusal) runs on the controller's work queue, so no broker waits on
// another broker's callback. Every start and stop begins a new session; work queued for an
// earlier session is dropped.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/decoder/AudioController.h"
#include "base/decoder/TQVideoDecoder.h"
#include "device/Device.h"
#include "device/DeviceClientDelegate.h"
#include "device/OWSPMessageBuilder.h"
#include "device/OWSPMessageParser.h"
#include "device/OWSPTypes.h"
#include "device/controller/AllSearchDelegate.h"
#include "device/controller/DistributionUnwrapper.h"
#include "device/controller/VideoFrameGate.h"
#include "device/controller/lanSearchDelegate.h"
#include "device/controller/queryRecordDelegate.h"
#include "device/controller/renderDelegate.h"
#include "media/mp4/TQVideoRecorder.h"
#include "net/cloud/CallbackGate.h"
#include "net/cloud/ConnetQelServer.h"
#include "net/cloud/QelClient.h"
#include "net/cloud/QelClientDelegate.h"
#include "net/cloud/RetryBackoff.h"
#include "platform/SerialQueue.h"

namespace samblor {

class ControllerLiveness;
class DeviceLookup;

class DataController : public QelClientDelegate,
                       public DeviceClientDelegate,
                       public TQVideoDecoderDelegate,
                       public AudioControllerDelegate,
                       public TQVideoRecorderDelegate,
                       public ConnectQelServerDelegate {
 public:
  static constexpr int kMainTag = 10;
  static constexpr int kBackupTag = 100;
  static constexpr int kMaxNoNetRestarts = 5;
  static constexpr int kMaxBackupAttempts = 4;
  static constexpr uint16_t kLanSearchPort = 23456;
  static constexpr uint16_t kDiscoveryPort = 1500;
  // A login the device leaves unanswered this long ends the start (below the TCP paths' read
  // time-outs, so the silence is told as a refused login, not a drop).
  static constexpr Duration kLoginTimeout = std::chrono::seconds(8);
  // Pauses between the restarts after a relay drop or a lost network; a view that showed
  // pictures starts them afresh.
  static constexpr RetryBackoff::Policy kRestartPolicy{std::chrono::seconds(1), std::chrono::seconds(30), 5, 0.5};

  // Text keys of the string table shown through renderFailed.
  static constexpr const char* kMsgDeviceErr = "MSG_DEVICEERR";
  static constexpr const char* kMsgDvOff = "MSG_DVOFF";
  static constexpr const char* kMsgNoNet = "MSG_NONET";
  static constexpr const char* kMsgNetErr = "MSG_NETERR";
  static constexpr const char* kRecordEnd = "RECORDEND";
  static constexpr const char* kOverMaxUser = "ERROR_OVERMAXUSER";
  static constexpr const char* kLoginError = "LOGINERROR_MSG";
  static constexpr const char* kNoVideo = "NOVIDEO_STATUS";
  static constexpr const char* kLoginFailed = "LOGINFAILED_STATUS";
  static constexpr const char* kRecordWriteFailed = "RECORD_WRITE_FAILED";

  // How string-table keys become the texts the view shows; the app installs its string table.
  // Without one the key itself is shown.
  using TextLookup = std::function<std::string(const std::string& key)>;
  static void setTextLookup(TextLookup lookup);
  static std::string localizedText(const std::string& key);

  // How isStartLive learns the device ids of the channels on screen (the main screen installs
  // it; without one no other view of the device is assumed).
  using OnScreenIds = std::function<std::vector<int>()>;
  static void setOnScreenDeviceIds(OnScreenIds source);

  DataController();
  ~DataController() override;
  DataController(const DataController&) = delete;
  DataController& operator=(const DataController&) = delete;

  // ---- live connection

  // Blocks; never on the main thread.
  void startLive(std::shared_ptr<Device> device, int channel);
  // Ends everything; safe when nothing runs. Not from inside one of the controller's callbacks.
  void stopLive();
  void setTimeAndName(const OWSP_DateTime& time, const std::string& fileName);

  renderDelegate* delegate() const { return view_.delegate(); }
  // Waits for a call to the previous view in progress on another thread.
  void setDelegate(renderDelegate* view) { view_.setDelegate(view); }
  queryRecordDelegate* getQueryRecordDelegate() const { return records_.delegate(); }
  void setQueryRecordDelegate(queryRecordDelegate* d) { records_.setDelegate(d); }
  AllSearchDelegate* allSearchDelegate() const { return allSearch_.delegate(); }
  void setAllSearchDelegate(AllSearchDelegate* d) { allSearch_.setDelegate(d); }
  lanSearchDelegate* getLanSearchDelegate() const { return lanSearch_.delegate(); }
  void setLanSearchDelegate(lanSearchDelegate* d) { lanSearch_.setDelegate(d); }

  int channelConnectMode() const;
  void setChannelConnectMode(int mode);
  std::string strPlayFileName() const;
  void setStrPlayFileName(const std::string& name);
  OWSP_DateTime startTime() const;
  void setStartTime(const OWSP_DateTime& time);

  bool isStartLive(int deviceId) const;

  // ---- commands

  void ptzControl(int command);
  void ptzControl(int command, int value);
  void startTalk();
  void stopTalk();
  bool startAudio();
  void stopAudio();
  // Starts recording the stream to a new file; 0, or the recorder's error (the file could not be
  // made or written, nothing decoded yet, a recording already runs). Writes the pre-roll: never on
  // the main thread.
  int startRecord();
  // Finishes the recording; 0, or the error of writing its last bytes (the file may not play).
  int stopRecord();
  void setStreamType(int type);
  void queryRemoteRequest();
  void sendRemoteFileSearchRequest(const TLV_V_SearchFileRequest* request);
  void snapshot() {}

  // ---- LAN search and online poll

  void startLanSearch();
  // One 4 s LAN search on the calling thread.
  int localSearch();
  void changeshouldsearch();
  void searchAllDevice();
  static std::vector<uint8_t> buildNetSearch(const std::string& udid);

  // ---- state (tests and views)

  int deviceId() const;
  int channel() const;
  int vision() const;
  int currentvision() const;
  int recontimes() const;
  int backConTimes() const;
  bool backconnecton() const;
  bool isStartDecode() const;
  bool isDeviceHasAudio() const;
  int frameRate() const;
  int videoWidth() const;
  int videoHeight() const;
  bool isStartTalk() const;
  bool isStartAudio() const;
  // The recorder's current file ("" while none), and whether it records.
  std::string recordingFile() const;
  bool isRecording() const;
  QelClient& client() { return *client_; }
  QelClient& backendclient() { return *backendclient_; }
  std::shared_ptr<AudioController> audioController() const;
  std::shared_ptr<AudioController> talkController() const;
  // Frames dropped by the key-frame gate and the index-gap rule since the start.
  uint64_t droppedFrames() const { return dropped_.load(); }
  // The pauses between restarts (tests shorten them).
  void setRestartPolicy(const RetryBackoff::Policy& policy);
  // Waits until the work queue and the background starts are idle (tests).
  void waitIdle();
  // Where the audio controllers run their main-queue work (tests may use another queue).
  void setAudioQueue(DispatchQueue* queue);

  // ---- QelClientDelegate
  void qelClientDidConnect(const std::string& udid, const std::string& timestr) override;
  void qelClientDidDisConnect(const std::string& timestr, const Error& error) override;
  void qelClientDidstopparse(const std::string& timestr) override;
  void qelClientShouldRecon(const std::string& timestr, const std::string& udid) override;
  void qelClientDidRecDataLength(int, const std::string&, const std::string&) override {}
  void qelClientDidRecData(const std::vector<uint8_t>& data, const std::string& udid,
                           const std::string& timestr) override;
  void qelClientDidQueryStatus(const std::string& udid, bool isOnLine) override;

  // ---- DeviceClientDelegate
  void deviceDidReceiveVersionInfo(Device* device, const TLV_V_VersionInfo& info, int tag) override;
  void deviceDidLogin(Device* device, int tag) override;
  void deviceFailedLogin(Device* device, const Error& error, int tag) override;
  void deviceDidReceiveDeviceInfo(Device* device, const TLV_V_DeviceInfo& info, int tag) override;
  void deviceDidReceiveVideoFrame(Device* device, std::shared_ptr<const MediaFrame> frame, int tag) override;
  void deviceDidReceiveAudioFrame(Device* device, std::shared_ptr<const MediaFrame> frame, int tag) override;
  void deviceDidReceiveStreamFormat(Device* device, const TLV_V_StreamDataFormat& format, int tag) override;
  void deviceDidReceiveTalkResp(Device* device, const TLV_V_TalkResponse& resp, int tag) override;
  void deviceDidReceiveSearchResp(Device* device, const TLV_V_SearchFileResponse& resp, int tag) override;
  void deviceDidReceiveFileInfo(Device* device, const TLV_V_FileInfo& info, int tag) override;
  void devicedidRcvRecordend(Device* device) override;

  // ---- TQVideoDecoderDelegate
  void decoderDidDecodeFrame(TQVideoDecoder* decoder, std::shared_ptr<MediaFrame> frame,
                             std::shared_ptr<const YUVBuffer> yuv) override;
  // ---- AudioControllerDelegate
  void onRecordBufferReady(const std::vector<uint8_t>& chunk) override;
  void onGetBufferReady(const std::vector<uint8_t>&) override {}
  // ---- TQVideoRecorderDelegate
  void videoRecorderDidStop(TQVideoRecorder* recorder, const Error& error) override;
  // ---- ConnectQelServerDelegate
  void connectQelServerDidReadData(ConnetQelServer& link, const std::vector<uint8_t>& data, long tag) override;

  // Hands cloud status answer bytes to the poll (what the pooled link's callback does).
  void handleStatusAnswerBytes(const std::string& linkIP, int linkPort, const std::vector<uint8_t>& data);

 private:
  class TalkSink;
  // One parser and the lock of the thread feeding it. A stop from another thread only asks for a
  // reset; the feeding thread resets before its next chunk.
  struct ParserSlot {
    std::mutex feed;
    OWSPMessageParser parser;
    DistributionUnwrapper unwrapper;  // main slot only
    std::atomic<uint64_t> resetAsked{0};
    uint64_t resetDone = 0;
  };

  void stopParse(ParserSlot& slot);
  void feed(ParserSlot& slot, QelClient& broker, const uint8_t* data, size_t size, bool distribution);
  // Runs `work` on the work queue while the session is still `session`.
  class PendingWork;
  void postWork(uint64_t session, std::function<void()> work);
  // Runs on a global-queue thread, counted so the destructor can wait for it.
  void runDetached(std::function<void()> work);
  void startBackup(uint64_t session, const std::string& udid, const std::string& serverIP);
  void startDdns(uint64_t session, std::shared_ptr<Device> device, size_t index);
  void showFailure(const std::string& key);
  void showRecordEnd(uint64_t session);
  void sendLogin(QelClient& broker, bool shortLogin, int mode, int kind);
  // The broker that sends commands, or none.
  QelClient* sender();
  std::shared_ptr<Device> currentDevice() const;
  void startDecoding();
  void stopDecoding();
  void stopClientLive(uint64_t session);
  // Runs `work` on the work queue whatever the session.
  void runOnWork(std::function<void()> work);
  // Runs `work` on the work queue after `delay` while the session is still `session`.
  void postWorkAfter(uint64_t session, Duration delay, std::function<void()> work);
  // The session of the live view on screen; none after a stop (read with the stop's lock).
  std::optional<uint64_t> liveSession() const;
  // The backup broker's own failure, while the main path is still the one on screen.
  bool isBackupOnly(const std::string& timestr, int tag) const;
  void stopBackup(uint64_t session);
  void loginSent(uint64_t session);
  void stopTalkAndAudio();
  void sendProbePair(int fd);
  std::vector<std::shared_ptr<Device>> deviceListSnapshot();
  DispatchQueue& audioQueue() const;
  std::shared_ptr<DeviceLookup> lookupFor(const std::shared_ptr<Device>& device);

  std::unique_ptr<QelClient> client_;
  std::unique_ptr<QelClient> backendclient_;
  OWSPMessageBuilder messageBuilder_;
  ParserSlot messageParser_;
  ParserSlot backmessageParser_;

  CallbackGate<renderDelegate> view_;
  CallbackGate<queryRecordDelegate> records_;
  CallbackGate<AllSearchDelegate> allSearch_;
  CallbackGate<lanSearchDelegate> lanSearch_;

  mutable std::mutex mutex_;  // leaf: never held while calling out
  std::atomic<uint64_t> session_{1};
  std::shared_ptr<Device> device_;
  int deviceId_ = -1;
  int channel_ = 0;
  int channelConnectMode_ = 0;
  std::string strPlayFileName_;
  OWSP_DateTime startTime_;
  int vision_ = 5;
  int currentvision_ = 5;
  bool restartShort_ = false;
  int recontimes_ = 0;
  int backConTimes_ = 0;
  bool backconnecton_ = false;
  bool isbackgetFirstI_ = false;
  VideoFrameGate gate_;
  bool isStartDecode_ = false;
  std::shared_ptr<TQVideoDecoder> decoder_;
  std::shared_ptr<TQVideoRecorder> recorder_;
  int frameRate_ = 0;
  int videoWidth_ = 0;
  int videoHeight_ = 0;
  bool isDeviceHasAudio_ = false;
  int audioFormat_ = 0, audioChannel_ = 0, audioBitPerChannel_ = 0, audioSamplePerSecond_ = 0;
  std::shared_ptr<AudioController> audioController_;
  std::shared_ptr<AudioController> talkController_;
  bool isStartAudio_ = false;
  bool isStartTalk_ = false;
  // Counts talk starts and stops; a capture start queued for an earlier one is dropped.
  std::shared_ptr<std::atomic<uint64_t>> talkSession_ = std::make_shared<std::atomic<uint64_t>>(0);
  DispatchQueue* audioQueue_ = nullptr;
  std::atomic<uint64_t> dropped_{0};

  // LAN search and poll
  std::unique_ptr<SerialQueue> lansearchqueue_;
  std::unique_ptr<SerialQueue> allsearchqueue_;
  std::atomic<bool> shouldsearch_{false};
  std::vector<uint8_t> bufferdata_;  // main queue (pooled links)
  int searchcount_ = 0;
  int searchtimes_ = 0;

  std::vector<ConnetQelServer*> links_;  // pooled links whose delegate this controller became
  std::map<int, std::shared_ptr<DeviceLookup>> lookups_;  // by deviceId; kept for their counters
  std::shared_ptr<ControllerLiveness> live_;
  std::shared_ptr<TalkSink> talkSink_;
  uint64_t recordEndShown_ = 0;  // session whose playback end was shown
  uint64_t ddnsRequest_ = 0;  // the dynamic-DNS request in flight (HttpRequestId)
  RetryBackoff restarts_{kRestartPolicy};
  uint64_t loginWait_ = 0;  // the login waiting for its answer (0: none)
  uint64_t loginTicket_ = 0;

  TimePoint ptzNotBefore_{};  // earliest time of the next PTZ command with a value (guarded by mutex_)
  std::unique_ptr<SerialQueue> work_;
  std::mutex pendingMutex_;
  std::condition_variable pendingChanged_;
  int pending_ = 0;
  std::atomic<bool> dying_{false};
};

}  // namespace samblor
