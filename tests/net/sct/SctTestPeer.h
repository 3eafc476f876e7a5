#pragma once
// The accepting (device) side of SCT for tests and the benchmark, written from the wire format
// on its own (it shares no code with src/net/sct, so a misread field does not pass unseen on
// both sides). One connection at a time; driven with explicit times like the core it talks to.

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "net/sct/SctTime.h"

namespace samblor::scttest {

struct PeerOptions {
  bool echo = false;              // send every received message back
  bool silent = false;            // answer nothing at all, ever
  bool mute = false;              // after the handshake, send nothing (a peer that went away)
  bool wrongIsn = false;          // answer handshakes with another initial sequence number
  bool noAck = false;             // never acknowledge
  uint32_t maxMss = 1486;
  uint32_t answerMss = 0;         // answer with this MSS whatever was asked (0: the smaller one)
  double packetsPerSecond = 10000;
  SctTime keepAlive = 3 * kSctSecond;
  SctTime idleTimeout = 30 * kSctSecond;
  uint32_t id = 0x1234567;
};

struct PeerStats {
  uint64_t handshakeRequests = 0;
  uint64_t handshakeConfirmations = 0;
  uint64_t dataIn = 0;
  uint64_t duplicatesIn = 0;
  uint64_t dataOut = 0;
  uint64_t retransmits = 0;
  uint64_t acksIn = 0;
  uint64_t acksOut = 0;
  uint64_t ack2In = 0;
  uint64_t lossReportsIn = 0;
  uint64_t lossReportsOut = 0;
  uint64_t keepAlivesIn = 0;
  uint64_t shutdownsIn = 0;
  uint64_t badAcks = 0;
  std::vector<size_t> lossReportLengths;  // datagram lengths of the loss reports received
  std::vector<uint32_t> ackNumbersIn;
  std::vector<uint32_t> timestampsIn;     // data packet time stamps, in arrival order
};

class SctTestPeer {
 public:
  using Output = std::function<void(const uint8_t* bytes, size_t length, const sockaddr_in& to)>;

  SctTestPeer(PeerOptions options, Output out);

  void onDatagram(const uint8_t* bytes, size_t length, const sockaddr_in& from, SctTime now);
  void tick(SctTime now);
  SctTime nextDeadline() const;

  bool connected() const { return state_ == State::Connected; }
  bool closed() const { return state_ == State::Closed; }
  // Queues a message for the connected client.
  bool send(const std::vector<uint8_t>& message, SctTime now);
  std::optional<std::vector<uint8_t>> receive();
  void shutdown(SctTime now);

  size_t unacked() const { return sendBuf_.size(); }
  uint32_t isn() const { return isn_; }
  uint32_t clientId() const { return clientId_; }
  uint32_t lastInOrder() const { return rcvLast_; }
  const PeerStats& stats() const { return stats_; }
  PeerOptions& options() { return opt_; }

 private:
  enum class State { Idle, Connected, Closed };
  struct Out {
    bool first, last;
    uint32_t msgNo;
    std::vector<uint8_t> payload;
  };
  struct In {
    bool first, last;
    std::vector<uint8_t> payload;
  };
  void emit(const std::vector<uint8_t>& d);
  void control(uint16_t type, uint32_t info, const std::vector<uint32_t>& body);
  void onHandshake(const uint8_t* body, size_t n, const sockaddr_in& from, SctTime now);
  void onData(const uint8_t* d, size_t n, SctTime now);
  void ack(SctTime now);
  void reportLoss(const std::vector<std::pair<uint32_t, uint32_t>>& ranges);
  void sendData(SctTime now);
  std::vector<std::pair<uint32_t, uint32_t>> gaps() const;

  PeerOptions opt_;
  Output out_;
  State state_ = State::Idle;
  sockaddr_in client_{};
  uint32_t clientId_ = 0;
  uint32_t isn_ = 0;
  uint32_t mss_ = 1486;
  uint32_t cookieSecret_ = 0x5A17C0DE;
  SctTime created_ = 0;
  SctTime lastHeard_ = 0;
  SctTime lastSent_ = 0;
  PeerStats stats_;

  // receiving
  uint32_t rcvLast_ = 0;
  int64_t rcvLastAbs_ = 0;           // rcvLast_ counted without the wrap
  std::map<int64_t, In> held_;       // out-of-order packets by unwrapped number
  std::vector<uint8_t> partial_;
  bool inMessage_ = false;
  std::deque<std::vector<uint8_t>> inbox_;
  uint32_t ackSeq_ = 0;
  std::map<uint32_t, std::pair<uint32_t, SctTime>> ackHistory_;
  uint32_t confirmed_ = 0;
  SctTime nextAck_ = 0;
  SctTime nextScan_ = 0;

  // sending
  uint32_t msgNo_ = 0;
  uint32_t sndNext_ = 0;     // next new number
  uint32_t sndUna_ = 0;      // oldest unacknowledged
  uint32_t sndLast_ = 0;     // last queued
  std::map<uint32_t, Out> sendBuf_;
  std::deque<uint32_t> loss_;
  std::set<uint32_t> lossSet_;
  SctTime lastAckIn_ = 0;
  SctTime lastRexmit_ = 0;
  double tokens_ = 0;
  SctTime lastToken_ = 0;
};

}  // namespace samblor::scttest
