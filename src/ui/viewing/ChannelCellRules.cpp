/*
 * Decides whether a cell may start, counts sessions so callers can recognise stale work, and
 * builds captions, titles and file names without touching any widget.
 */
#include "ui/viewing/ChannelCellRules.h"

#include <cstdio>

namespace samblor {

ChannelCellState::StartAction ChannelCellState::startLive(bool hasDevice, int deviceId, int channel) {
  if (!hasDevice || !validChannel(channel)) return StartAction::Ignore;
  if (deviceId == deviceId_ && channel == channel_) return StartAction::Ignore;
  const StartAction action = state_ != kIdle ? StartAction::StopThenStart : StartAction::Start;
  deviceId_ = deviceId;
  channel_ = channel;
  state_ = kLive;
  ++session_;
  return action;
}

// Clearing the device id lets the same channel start again, which startLive() would otherwise
// ignore as a repeat. Stopping session 3 returns 3 and leaves 4 current.
uint64_t ChannelCellState::stop() {
  const uint64_t stopped = session_;
  deviceId_ = -1;
  state_ = kIdle;
  ++session_;
  return stopped;
}

std::optional<std::string> ptzCaptionKey(int code) {
  static const char* const kKeys[] = {"IDS_ZOOMIN", "IDS_ZOOMOUT", "IDS_FOCUSOUT", "IDS_FOCUSIN", "IDS_UP",
                                      "IDS_DOWN",   "IDS_LEFT",    "IDS_RIGHT",    "IDS_OPTICALOUT", "IDS_OPTICALIN"};
  // Code 5 maps to the first key and 14 to the last.
  if (code < 5 || code > 14) return std::nullopt;
  return std::string(kKeys[code - 5]);
}

std::string channelTitle(const std::string& deviceName, int channel) {
  char number[16];
  std::snprintf(number, sizeof number, "%02d", channel + 1);
  return deviceName + " ch" + number;
}

std::string snapshotFileName(const std::string& timeText, unsigned random) {
  return timeText + "_" + std::to_string(random % 1000) + ".png";
}

}  // namespace samblor
