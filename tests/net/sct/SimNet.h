#pragma once
// A virtual-time network for the SCT core: an SctEngine (the phone) and an SctTestPeer (the
// device) joined by a link with an Impairment in each direction. No sockets, no threads; the
// loop jumps from one due event to the next, so 30 s of silence cost nothing.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "net/sct/Impairment.h"
#include "net/sct/SctEngine.h"
#include "net/sct/SctTestPeer.h"

namespace samblor::scttest {

struct SimConfig {
  ImpairmentConfig up;    // phone -> device
  ImpairmentConfig down;  // device -> phone
  PeerOptions peer;
  SctTime latency = 1 * kSctMs;  // each way, before impairments
  std::function<uint32_t()> random;  // ids and initial sequence numbers; default fixed
};

struct SentDatagram {
  SctTime at;
  std::vector<uint8_t> bytes;
};

class SimNet : public SctOutput {
 public:
  static constexpr int kFd = 7;  // the phone's (pretend) UDP descriptor

  explicit SimNet(SimConfig config = {});

  bool sendDatagram(int fd, const sockaddr_in& to, const uint8_t* bytes, size_t length) override;

  // Runs events until done() holds or `limit` of virtual time passed; returns done().
  bool runUntil(const std::function<bool()>& done, SctTime limit);
  void runFor(SctTime d) { runUntil([] { return false; }, d); }
  // Creates, binds and connects a socket (MSS option value, 0 for the default); runs up to 5 s.
  // Returns its id, or 0 when the handshake did not finish.
  int connect(uint32_t mssOption = 0);
  // Called after every event (the test's application side).
  std::function<void()> onStep;
  // Feeds a hand-made datagram to the phone as if the device sent it.
  void inject(const std::vector<uint8_t>& bytes, const sockaddr_in* from = nullptr);

  SctEngine engine;
  SctTestPeer peer;
  Impairment up;
  Impairment down;
  SctTime now = 1000 * kSctSecond;
  sockaddr_in phoneAddr{};
  sockaddr_in deviceAddr{};
  std::vector<SentDatagram> phoneSent;  // every datagram the phone sent, before impairment
  bool recordPhone = true;

 private:
  struct Flight {
    bool toDevice;
    std::vector<uint8_t> bytes;
  };
  void schedule(bool toDevice, const uint8_t* bytes, size_t length);
  SctTime latency_;
  SctTime nextPatrol_;
  uint64_t order_ = 0;
  std::multimap<std::pair<SctTime, uint64_t>, Flight> flights_;
};

// Test payload: byte i of message n is (n * 7 + i) & 0xFF, with n in the first four bytes.
std::vector<uint8_t> patternMessage(uint32_t n, size_t size);
// The n the message was made for, or -1 when its bytes are not the pattern.
int64_t checkPattern(const std::vector<uint8_t>& m);

}  // namespace samblor::scttest
