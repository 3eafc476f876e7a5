#pragma once
// Shared formatters: time and date texts, channel bit masks, and the one-button alert. No state
// apart from the alert presenter that the application installs at start-up.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace samblor {

class TQUtility {
 public:
  // The current local time as "%02d_%02d_%02d_%02d_%02d_%02d" (year, month, day, hour, minute,
  // second): the base name of recordings and snapshots.
  static std::string stringWithCurrentTime();
  // The same text for a given local time (what stringWithCurrentTime formats).
  static std::string stringWithTime(const std::tm& localTime);

  // A device date word (year in the low 16 bits, month in bits 16-23, day in bits 24-31) as
  // "%d-%d-%d".
  static std::string stringWithOwspDate(uint32_t date);

  // Bit `channel` for channels 0 to 31; 0 for any other channel.
  static uint32_t maskForChannel(int channel);
  // `mask` with bit `channel` added for channels 0 to 31; unchanged for any other channel.
  static uint32_t maskForChannel(int channel, uint32_t currentMask);

  // Shows an alert with that title and message and one "OK_BUTTON" button. The application
  // installs the presenter; without one the alert is only logged.
  using AlertPresenter = std::function<void(const std::string& title, const std::string& text)>;
  static void showAlert(const std::string& title, const std::string& detailedText);
  static void setAlertPresenter(AlertPresenter presenter);
};

}  // namespace samblor
