/*
 * Formats times and dates through fixed-size buffers, computes channel bits, and hands alerts to
 * an installed callback that is kept in a function-local static behind a mutex.
 */
#include "base/utilities/TQUtility.h"

#include <cstdio>
#include <mutex>

#include "platform/Log.h"

namespace samblor {

namespace {
std::mutex& presenterMutex() {
  static std::mutex m;
  return m;
}
TQUtility::AlertPresenter& presenter() {
  static TQUtility::AlertPresenter p;
  return p;
}
}  // namespace

std::string TQUtility::stringWithCurrentTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's buffer, so concurrent calls do not share a result as they would with
  // localtime().
  localtime_r(&now, &local);
  return stringWithTime(local);
}

std::string TQUtility::stringWithTime(const std::tm& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d_%02d_%02d_%02d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string TQUtility::stringWithOwspDate(uint32_t date) {
  char text[32];
  // For example, 0x0F0607E8 gives "2024-6-15"; month and day are not zero-padded.
  std::snprintf(text, sizeof text, "%d-%d-%d", static_cast<int>(date & 0xFFFF),
                static_cast<int>((date >> 16) & 0xFF), static_cast<int>((date >> 24) & 0xFF));
  return text;
}

uint32_t TQUtility::maskForChannel(int channel) { return maskForChannel(channel, 0); }

uint32_t TQUtility::maskForChannel(int channel, uint32_t currentMask) {
  // Shifting a 32-bit value by a negative count or by 32 or more is undefined.
  if (channel < 0 || channel > 31) return currentMask;
  return currentMask | (uint32_t{1} << channel);
}

void TQUtility::showAlert(const std::string& title, const std::string& detailedText) {
  AlertPresenter p;
  {
    std::lock_guard lock(presenterMutex());
    // Copied under the lock and called after its release, so a presenter may itself call
    // showAlert() or setAlertPresenter() without deadlock.
    p = presenter();
  }
  if (p) {
    p(title, detailedText);
  } else {
    SLOG_INFO("alert: %s: %s", title.c_str(), detailedText.c_str());
  }
}

void TQUtility::setAlertPresenter(AlertPresenter p) {
  std::lock_guard lock(presenterMutex());
  presenter() = std::move(p);
}

}  // namespace samblor
