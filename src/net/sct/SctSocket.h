#pragma once
// One SCT socket: the connecting side's handshake, the data and control handlers, the send step
// and the per-socket timers of the patrol. Deterministic: datagrams and the time come in,
// datagrams go out through SctOutput, and nextSendTime() says when the next send step is due.
// Not thread-safe: the layer's mutex guards every socket.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "net/sct/SctAckHistory.h"
#include "net/sct/SctLossList.h"
#include "net/sct/SctPacketPool.h"
#include "net/sct/SctRateHistory.h"
#include "net/sct/SctRecvList.h"
#include "net/sct/SctSendList.h"
#include "net/sct/SctTime.h"
#include "net/sct/SctWire.h"

namespace samblor {

enum class SctState : int {
  Created = 27,
  Bound = 28,
  Connecting = 30,
  Connected = 31,
  Closing = 33,
  Closed = 34,
};

// Where a socket's datagrams go.
class SctOutput {
 public:
  virtual ~SctOutput() = default;
  // Sends one datagram; false when it did not go out.
  virtual bool sendDatagram(int fd, const sockaddr_in& to, const uint8_t* bytes, size_t length) = 0;
};

// Raised by sockets, collected by the layer: wake the send thread / the API calls that wait.
struct SctSignals {
  bool wakeSender = false;
  bool wakeWaiters = false;
};

// Counters for diagnostics and tests.
struct SctSocketStats {
  uint64_t dataSent = 0;          // new data packets sent
  uint64_t retransmitted = 0;     // data packets sent again
  uint64_t dataReceived = 0;      // data packets kept
  uint64_t dataDropped = 0;       // old, duplicate, beyond the window or not connected
  uint64_t acksSent = 0;
  uint64_t acksReceived = 0;
  uint64_t ack2Sent = 0;
  uint64_t lossReportsSent = 0;
  uint64_t lossReportsReceived = 0;
  uint64_t keepAlivesSent = 0;
  uint64_t timeouts = 0;          // go-back-N retransmissions
  uint64_t sendFailures = 0;      // datagrams the output refused
};

class SctSocket {
 public:
  static constexpr uint32_t kDefaultSendBuffer = 142;
  static constexpr uint32_t kMaxSendBuffer = 7000;
  static constexpr uint32_t kMinOptMss = 201;   // option values; the MSS is value - 14
  // Larger packets would not fit the 1458 bytes read per datagram.
  static constexpr uint32_t kMaxOptMss = kSctDefaultMss + 14;
  static constexpr uint32_t kMinMss = kMinOptMss - 14;
  static constexpr uint32_t kDefaultBandwidth = 1000;

  static constexpr SctTime kHandshakeInterval = 400 * kSctMs;
  static constexpr SctTime kConnectLimit = 30 * kSctSecond;
  static constexpr SctTime kAckInterval = 100 * kSctMs;
  static constexpr SctTime kLossScanInterval = 300 * kSctMs;
  static constexpr SctTime kAck2Interval = 100 * kSctMs;
  static constexpr SctTime kRetransmitAfter = 200 * kSctMs;
  static constexpr SctTime kRetransmitInterval = 600 * kSctMs;
  static constexpr SctTime kPeerSilence = 30 * kSctSecond;
  static constexpr SctTime kKeepAlive = 3 * kSctSecond;
  static constexpr SctTime kMinSendGap = 100 * kSctUs;
  // A closing socket whose queue cannot drain (a failing network) still ends.
  static constexpr SctTime kClosingLimit = 3 * kSctSecond;

  SctSocket(int id, SctTime now, SctPacketPool& pool, SctOutput& out, SctSignals& signals);
  ~SctSocket();
  SctSocket(const SctSocket&) = delete;
  SctSocket& operator=(const SctSocket&) = delete;

  int id() const { return id_; }
  SctState state() const { return state_; }
  int fd() const { return fd_; }
  uint32_t mss() const { return mss_; }
  uint32_t payloadSize() const { return mss_ - kSctPayloadOverhead; }
  uint32_t sendBuffer() const { return sendBuffer_; }
  uint32_t peerId() const { return peerId_; }
  bool hasPeer() const { return havePeer_; }
  const sockaddr_in& peer() const { return peer_; }
  uint32_t isn() const { return handshake_.isn; }
  SctTime nextSendTime() const { return nextSendTime_; }
  const SctSocketStats& stats() const { return stats_; }

  // API operations (see SCT.h).
  bool setMss(uint32_t optionValue);
  bool bind(int fd, uint16_t localPort, in_addr localAddr);
  // Starts the handshake; false when the socket is not bound (it then stays as it is).
  bool startConnect(const sockaddr_in& peer, uint32_t isn, SctTime now);
  // SCTSend's result: bytes queued, -1 to try again, 0 when the socket cannot send any more.
  int send(const uint8_t* bytes, int length, SctTime now);
  // SCTRecv's result.
  int recv(uint8_t* buffer, int size, SctTime now);
  // To closing from any state before it; false when already closing or closed.
  bool close(SctTime now);
  // A connect that ran out of time.
  void setClosed();

  // Engine input: a classified datagram from the peer's address.
  void onDatagram(const SctDatagram& d, const uint8_t* bytes, size_t length, SctTime now);
  // One send step; true when a datagram went out.
  bool sendStep(SctTime now);
  // The patrol's timers for this socket.
  void patrol(SctTime now);
  // Returns every queued packet to the pool; counts in *recvCount and *sendCount.
  void releasePackets(SctTime now, size_t* recvCount, size_t* sendCount);

  // Inspection and set-up for tests.
  const SctRecvList& recvList() const { return recv_; }
  const SctSendList& sendList() const { return send_; }
  SctSendList& sendList() { return send_; }
  const SctLossList& lossList() const { return loss_; }
  uint32_t lastAckReceived() const { return lastAckRecv_; }
  uint32_t lastConfirmedAck() const { return lastAck2_; }
  int64_t rtt() const { return rtt_; }
  int64_t rttVar() const { return rttVar_; }
  int64_t bandwidth() const { return bandwidth_; }
  SctTime period() const { return period_; }
  uint32_t peerFreeWindow() const { return peerFreeWindow_; }
  bool portRegistered = false;  // the layer's port-table reference
  SctTime closedAt = 0;         // when it went to the trash

 private:
  void onData(const SctDatagram& d, const uint8_t* bytes, size_t length, SctTime now);
  void onHandshake(const SctDatagram& d, SctTime now);
  void onAck(const SctDatagram& d, SctTime now);
  void onLossReport(const SctDatagram& d, SctTime now);
  void onAck2(const SctDatagram& d, SctTime now);

  void sendHandshake(SctTime now);
  void sendAck(uint32_t ackNo, SctTime now);
  void sendControl(uint16_t type, uint32_t info, SctTime now);
  void sendLoss(const SctLossRange* ranges, size_t count, SctTime now);
  bool transmit(const uint8_t* bytes, size_t length, SctTime now);
  void beginClosing(const char* why, SctTime now);
  void schedule(SctTime when);
  void setState(SctState s);
  int64_t nowSeconds(SctTime now) const { return now / kSctSecond; }

  const int id_;
  SctPacketPool& pool_;
  SctOutput& out_;
  SctSignals& signals_;
  SctState state_ = SctState::Created;
  SctSocketStats stats_;

  int fd_ = -1;
  uint16_t localPort_ = 0;
  in_addr localAddr_{};
  const SctTime created_;
  uint32_t mss_ = kSctDefaultMss;
  uint32_t flowWindow_ = kSctFlowWindow;
  uint32_t sendBuffer_ = kDefaultSendBuffer;

  uint32_t peerId_ = 0;
  sockaddr_in peer_{};
  bool havePeer_ = false;
  uint32_t peerFlowWindow_ = 0;
  uint32_t peerFreeWindow_ = 0;

  // Receiving.
  SctRecvList recv_;
  uint32_t ackSeq_ = 0;
  uint32_t lastAckNoSent_ = 0;
  uint32_t lastAck2_ = 0;  // last ACK number the peer confirmed
  SctAckHistory ackHistory_;
  SctRateHistory rates_;
  SctTime nextTimedAck_ = 0;
  SctTime nextLossScan_ = 0;

  // Sending.
  SctSendList send_;
  SctLossList loss_;
  uint32_t lastAckRecv_ = 0;
  uint32_t trimmedTo_ = 0;
  SctTime lastAckRecvTime_ = 0;
  SctTime lastRetransmit_ = 0;
  uint32_t lastAck2SentSeq_ = 0;
  SctTime lastAck2SentTime_ = 0;
  bool ack2Sent_ = false;
  SctTime nextSendTime_ = kSctNever;
  SctTime period_ = 0;
  int64_t bandwidth_ = kDefaultBandwidth;
  int64_t arrivalRate_ = 0;
  int64_t rtt_ = 0;
  int64_t rttVar_ = 0;

  SctTime lastSent_ = 0;
  SctTime lastHeard_ = 0;
  SctTime closingSince_ = 0;

  // Handshake.
  SctHandshake handshake_;
  bool haveCookie_ = false;
  SctTime lastHandshakeSent_ = 0;
  bool handshakeSent_ = false;
  SctTime connectStart_ = 0;
};

}  // namespace samblor
