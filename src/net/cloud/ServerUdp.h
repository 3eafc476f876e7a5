#pragma once
// UDP hole punching with the help of the cloud UDP server: learns the phone's and the device's
// external addresses, then either takes the device's LAN address (both behind one translation)
// or punches towards the device's external address and has the server ask the device to punch
// back. The UDP socket of a successful run becomes the socket under an SCT connection.
//
// A run blocks its thread (about 14 s for the address exchange and 20 s for the punching at the
// default limits) and reports to the delegate exactly once, on the same thread, before it
// returns. The delegate may start another run from inside its report. Every wait is measured on
// the monotonic clock and cut short when the abort check says so (a stopped owner).
//
// Only the server's answers (from the server's address and port) and the device's punches (from
// the device's external address, carrying its id) count; any other datagram is dropped, so a
// stranger on the network can neither end a run nor steer its socket elsewhere.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace samblor {

class HoleDelegate {
 public:
  virtual ~HoleDelegate() = default;
  // ok: a path was found; udpSocketFD then belongs to the receiver (0 on failure).
  virtual void didHole(bool ok, int udpSocketFD, const std::optional<std::string>& holeIP, int holePort,
                       bool isInner) = 0;
};

class ServerUdp {
 public:
  struct Limits {
    int addressWaitMs = 2000;   // each wait for the 0x2011 answer
    int addressRequests = 7;    // 0x2010 requests in all
    int zeroSendRetries = 51;   // repeats of a 0x2010 send that reports 0 bytes
    int punchWaitMs = 5000;     // each wait after the 0x3001 request
    int punchCount = 20;        // 0x1008 punches this side sends
  };

  // 1 when a path was found, 0 otherwise. Sends punches of its own.
  int startHole(const std::string& deviceId, const std::string& serverAddr, uint16_t serverPort);
  // The reverse variant: sends no punches and relies on the device's.
  int startHole2(const std::string& deviceId, const std::string& serverAddr, uint16_t serverPort);
  // Sets the caller's socket variable to 0; the socket itself stays open.
  static void stopHole(int* fd) {
    if (fd) *fd = 0;
  }

  HoleDelegate* delegate() const { return delegate_; }
  void setDelegate(HoleDelegate* delegate) { delegate_ = delegate; }
  void setLimits(const Limits& limits) { limits_ = limits; }
  const Limits& limits() const { return limits_; }
  // Polled during every wait; true ends the run as a failure.
  void setShouldAbort(std::function<bool()> check) { shouldAbort_ = std::move(check); }

  // The 0x2011 answer of the address exchange, as the run uses it.
  struct TermAddress {
    std::string selfAddress, peerAddress, innerAddress;
    uint16_t selfPort = 0, peerPort = 0, innerPort = 0;
  };
  // Reads a 0x2011 datagram; none when it is not one, is short or names an address that is not
  // a dotted IPv4 address.
  static std::optional<TermAddress> readTermAddress(const uint8_t* data, size_t length);

 private:
  int run(const std::string& deviceId, const std::string& serverAddr, uint16_t serverPort, bool punch);
  int fail(int* fd);
  // Which datagrams a wait takes: (sender address, sender port, bytes, length).
  using Filter = std::function<bool(const std::string&, uint16_t, const uint8_t*, int)>;
  // Waits up to ms for one datagram that the filter takes (others are dropped); 0 when none
  // (or aborted).
  int receive(int fd, std::string& fromIP, uint16_t& fromPort, uint8_t* buffer, int size, int ms,
              const Filter& take);
  bool aborted() const { return shouldAbort_ && shouldAbort_(); }

  std::atomic<HoleDelegate*> delegate_{nullptr};
  Limits limits_;
  std::function<bool()> shouldAbort_;
};

}  // namespace samblor
