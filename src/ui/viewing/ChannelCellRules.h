#pragma once
// The plain rules of one channel cell: which starts it accepts, its state machine with a session
// number per start (so late work of a stopped start is dropped), the pan-tilt-zoom captions and
// the titles and file names it makes.

#include <cstdint>
#include <optional>
#include <string>

namespace samblor {

class ChannelCellState {
 public:
  static constexpr int kIdle = 0;
  static constexpr int kLive = 1;
  static constexpr int kRecording = 2;
  static constexpr int kMaxChannel = 32;

  enum class StartAction { Ignore, Start, StopThenStart };

  static bool validChannel(int channel) { return channel >= 0 && channel <= kMaxChannel; }

  // The decision for startLive(device, channel); on a start the fields take the new values and a
  // new session begins.
  StartAction startLive(bool hasDevice, int deviceId, int channel);
  // Any of the stops: idle, no device, new session. Returns the session that was stopped.
  uint64_t stop();
  // Only a live cell records: an idle one stays idle (and free for the grid). False when refused.
  bool startRecord() {
    if (state_ != kLive) return false;
    state_ = kRecording;
    return true;
  }
  void stopRecord() {
    if (state_ == kRecording) state_ = kLive;
  }

  int state() const { return state_; }
  int deviceId() const { return deviceId_; }
  int channel() const { return channel_; }
  bool isBusy() const { return state_ != kIdle; }
  uint64_t session() const { return session_; }

 private:
  int state_ = kIdle;
  int deviceId_ = -1;
  int channel_ = -1;
  uint64_t session_ = 0;
};

// The string-table key of the caption shown while a pan-tilt-zoom command runs (codes 5 to 14).
std::optional<std::string> ptzCaptionKey(int code);
// "<name> chNN" with the 1-based channel.
std::string channelTitle(const std::string& deviceName, int channel);
// "<time>_<n>.png" for a snapshot, n in 0..999.
std::string snapshotFileName(const std::string& timeText, unsigned random);

}  // namespace samblor
