#pragma once
// The process-wide network flags every connection start reads as its gate. The three flags are
// published together as one word, so a reader never sees a half-applied change.

#include <atomic>
#include <cstdint>

namespace samblor {

class NETStatusObj {
 public:
  static NETStatusObj& sharedInstance();

  bool isWIFI() const { return bits_.load() & kWiFi; }
  bool is3G() const { return bits_.load() & k3G; }
  bool isHaveNet() const { return bits_.load() & kHaveNet; }
  void setIsWIFI(bool on) { setBit(kWiFi, on); }
  void setIs3G(bool on) { setBit(k3G, on); }
  void setIsHaveNet(bool on) { setBit(kHaveNet, on); }

  // The change handler: `status` is the test host's reachability (0 none, 1 Wi-Fi, 2 cellular);
  // `cellular` and `localWiFi` are the monitor class's is3G and isWiFi. Returns true when the
  // internet is reachable (the caller then clears the preferences' "ipstr").
  bool reachabilityChanged(int status, bool cellular, bool localWiFi);

  // Tests: back to the state at creation.
  void reset() { bits_ = 0; }

 private:
  static constexpr uint8_t kWiFi = 1, k3G = 2, kHaveNet = 4;
  void setBit(uint8_t bit, bool on) {
    if (on)
      bits_.fetch_or(bit);
    else
      bits_.fetch_and(static_cast<uint8_t>(~bit));
  }
  std::atomic<uint8_t> bits_{0};
};

}  // namespace samblor
