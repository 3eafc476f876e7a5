/*
 * Runs one end of a connection through the states Created, Bound, Connecting, Connected, Closing
 * and Closed. Three calls drive it: onDatagram() takes in packets, sendStep() puts out at most one
 * data packet per slot, and patrol() runs the timers. A message given to send() is only queued and
 * leaves in later send steps. ACKs and loss reports steer the sending side: they trim send_, fill
 * loss_ and set period_, the spacing of the slots. Packet blocks come from a shared pool, and the
 * flags in signals_ ask for waiters or the sender to be woken.
 */
#include "net/sct/SctSocket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/sct/SctSeq.h"
#include "platform/Log.h"

// Per-packet diagnostics: debug level, so a lossy link does not flood the log.
#define SCT_TRACE(...) ::samblor::logProc(::samblor::LogLevel::Debug, __func__, __LINE__, __VA_ARGS__)

namespace samblor {

// The clocks start at the creation time, so that no timeout is measured from zero.
SctSocket::SctSocket(int id, SctTime now, SctPacketPool& pool, SctOutput& out, SctSignals& signals)
    : id_(id), pool_(pool), out_(out), signals_(signals), created_(now) {
  lastSent_ = now;
  lastHeard_ = now;
  lastAckRecvTime_ = now;
  lastRetransmit_ = now;
}

// Held blocks go back to the pool here, so the pool must outlive the socket.
SctSocket::~SctSocket() {
  recv_.clear(pool_, 0);
  send_.clear(pool_, 0);
}

void SctSocket::setState(SctState s) {
  if (state_ == s) return;
  state_ = s;
  signals_.wakeWaiters = true;
}

void SctSocket::schedule(SctTime when) {
  // Only brings the send time forward; a later time is ignored and wakes nobody.
  if (when < nextSendTime_) {
    nextSendTime_ = when;
    signals_.wakeSender = true;
  }
}

void SctSocket::beginClosing(const char* why, SctTime now) {
  // The states are compared by order. Once closing, a second reason neither restarts the closing
  // limit nor reopens a closed socket.
  if (state_ >= SctState::Closing) return;
  closingSince_ = now;
  SLOG_PROC("sct %x closing: %s", static_cast<unsigned>(id_), why);
  setState(SctState::Closing);
}

// ---- API operations -------------------------------------------------------------------------

bool SctSocket::setMss(uint32_t value) {
  if (state_ != SctState::Created && state_ != SctState::Bound) return false;
  if (value < kMinOptMss || value > kMaxOptMss) return false;
  // The send buffer is counted in packets, so a new packet size needs a new count for about the
  // same bytes. With 10500 old bytes and 1000 per packet, 10 + 1 = 11 packets.
  const uint64_t oldBytes = uint64_t{sendBuffer_} * (mss_ - kSctPayloadOverhead);
  mss_ = value - 14;
  const uint64_t packets = oldBytes / (value - 58) + 1;
  sendBuffer_ = static_cast<uint32_t>(std::min<uint64_t>(packets, kMaxSendBuffer));
  return true;
}

bool SctSocket::bind(int fd, uint16_t localPort, in_addr localAddr) {
  if (state_ != SctState::Created) return false;
  fd_ = fd;
  localPort_ = localPort;
  localAddr_ = localAddr;
  setState(SctState::Bound);
  return true;
}

bool SctSocket::startConnect(const sockaddr_in& peer, uint32_t isn, SctTime now) {
  if (state_ != SctState::Bound) return false;
  peer_ = peer;
  havePeer_ = true;
  handshake_ = SctHandshake{};
  handshake_.version = kSctVersion;
  handshake_.socketType = kSctSocketType;
  handshake_.isn = isn & kSctSeqMask;
  handshake_.mss = mss_;
  handshake_.flowWindow = flowWindow_;
  handshake_.reqType = 1;
  handshake_.socketId = static_cast<uint32_t>(id_);
  handshake_.cookie = 0;
  handshake_.peerIp[0] = sctPeerIpWord(peer.sin_addr.s_addr);
  haveCookie_ = false;
  // Nothing is sent here: the cleared flag makes the next patrol() send the first request without
  // waiting for the interval.
  handshakeSent_ = false;
  connectStart_ = now;
  lastHeard_ = now;
  setState(SctState::Connecting);
  return true;
}

int SctSocket::send(const uint8_t* bytes, int length, SctTime now) {
  if (state_ < SctState::Connected) return -1;
  if (state_ >= SctState::Closing) return 0;
  // The limit is checked before the message is cut, so one message may pass it: with a limit of
  // 100 and 99 queued, a message of 5 packets still goes in and makes 104.
  if (length <= 0 || bytes == nullptr || send_.size() >= sendBuffer_) return -1;
  const bool wasEmpty = send_.empty();
  const size_t queued = send_.queueMessage(bytes, static_cast<size_t>(length), payloadSize(), peerId_, pool_);
  if (queued == 0) return -1;
  // After an idle spell the last ACK is old: the retransmission clock starts with this packet.
  if (wasEmpty) lastAckRecvTime_ = now;
  schedule(now);
  return static_cast<int>(queued);
}

int SctSocket::recv(uint8_t* buffer, int size, SctTime now) {
  // What arrived before the peer shut down is still delivered.
  if (state_ >= SctState::Connected && recv_.completeMessages() > 0 && size > 0 && buffer != nullptr)
    return recv_.read(buffer, static_cast<size_t>(size), pool_, nowSeconds(now));
  // 0 tells the caller that the connection is ending; -1 that no message could be read now.
  if (state_ >= SctState::Closing) return 0;
  return -1;
}

bool SctSocket::close(SctTime now) {
  if (state_ >= SctState::Closing) return false;
  closingSince_ = now;
  // Queued packets are kept: patrol() completes the close once they have gone out or the closing
  // limit has passed.
  setState(SctState::Closing);
  return true;
}

void SctSocket::setClosed() { setState(SctState::Closed); }

// ---- Output ---------------------------------------------------------------------------------

bool SctSocket::transmit(const uint8_t* bytes, size_t length, SctTime now) {
  if (fd_ < 0 || !havePeer_) return false;
  if (!out_.sendDatagram(fd_, peer_, bytes, length)) {
    ++stats_.sendFailures;
    return false;
  }
  // A refused datagram does not count as sent, so it does not put off the keep-alive.
  lastSent_ = now;
  return true;
}

void SctSocket::sendControl(uint16_t type, uint32_t info, SctTime now) {
  uint8_t buf[kSctMinControlSize];
  const size_t n = sctWriteControl(buf, sizeof buf, type, info, peerId_, nullptr, 0);
  transmit(buf, n, now);
}

void SctSocket::sendHandshake(SctTime now) {
  uint8_t buf[kSctHandshakeSize];
  const size_t n = sctWriteHandshake(buf, sizeof buf, 0, handshake_);
  transmit(buf, n, now);
  // Set even when the network refused the request, so the next try waits for the interval as
  // usual.
  lastHandshakeSent_ = now;
  handshakeSent_ = true;
}

void SctSocket::sendAck(uint32_t ackNo, SctTime now) {
  ackSeq_ = ackSeq_ + 1;
  SctAck a;
  a.ackNo = ackNo & kSctSeqMask;
  // The averages are 64-bit and the ACK fields 32-bit; clamping avoids a wrapped value.
  a.rtt = static_cast<uint32_t>(std::clamp<int64_t>(rtt_, 0, UINT32_MAX));
  a.rttVar = static_cast<uint32_t>(std::clamp<int64_t>(rttVar_, 0, UINT32_MAX));
  a.available = recv_.freeWindow();
  a.arrivalRate = rates_.arrivalRate();
  a.capacity = rates_.capacity() + 50;
  uint8_t buf[kSctAckSize];
  const size_t n = sctWriteAck(buf, sizeof buf, ackSeq_, peerId_, a);
  transmit(buf, n, now);
  // Remembers when this ACK left and what it confirmed; onAck2() looks it up by ackSeq_ to time
  // the round trip.
  ackHistory_.add(ackSeq_, a.ackNo, now);
  lastAckNoSent_ = a.ackNo;
  ++stats_.acksSent;
}

void SctSocket::sendLoss(const SctLossRange* ranges, size_t count, SctTime now) {
  // The number of 4-byte words one report may carry: an mss_ of 1450 gives 1400 / 4 = 350.
  const size_t limit = std::max<size_t>(2, (mss_ - 50) / 4);
  std::vector<uint32_t> words;
  auto flush = [&] {
    if (words.empty()) return;
    std::vector<uint8_t> buf(kSctHeaderSize + 4 * words.size());
    const size_t n = sctWriteControl(buf.data(), buf.size(), kSctLossReport, 0, peerId_, words.data(), words.size());
    transmit(buf.data(), n, now);
    ++stats_.lossReportsSent;
    words.clear();
  };
  for (size_t i = 0; i < count; ++i) {
    // A range is never split over two reports: if it does not fit, the words gathered so far go
    // out first.
    if (words.size() + sctLossWords(ranges[i]) > limit) flush();
    sctEncodeLoss(ranges[i], words);
  }
  flush();
}

// ---- Input ----------------------------------------------------------------------------------

void SctSocket::onDatagram(const SctDatagram& d, const uint8_t* bytes, size_t length, SctTime now) {
  if (d.kind == SctDatagram::Kind::Data) {
    onData(d, bytes, length, now);
    return;
  }
  if (d.kind != SctDatagram::Kind::Control) return;
  switch (d.control.type) {
    case kSctHandshake:
      onHandshake(d, now);
      break;
    case kSctAck:
      onAck(d, now);
      break;
    case kSctLossReport:
      onLossReport(d, now);
      break;
    case kSctShutdown:
      if (state_ >= SctState::Connecting && state_ < SctState::Closing) beginClosing("shutdown from the peer", now);
      break;
    case kSctAck2:
      onAck2(d, now);
      break;
    default:  // keep-alive and the types without meaning here
      break;
  }
  // Data returned earlier, so only control packets hold off the silence limit in patrol(). Those
  // ignored above count too.
  lastHeard_ = now;
}

void SctSocket::onData(const SctDatagram& d, const uint8_t* bytes, size_t length, SctTime now) {
  // The length check must come before the copy below, which writes into a block of fixed capacity.
  if (state_ != SctState::Connected || length > SctPacket::kCapacity) {
    ++stats_.dataDropped;
    return;
  }
  const uint32_t seq = d.data.seq;
  // Counted before the duplicate and window checks, so packets dropped there still enter the rate
  // estimates.
  rates_.onArrival(seq, now);
  if (!recv_.acceptable(seq)) {
    ++stats_.dataDropped;
    return;
  }
  SctPacketPtr p = pool_.acquire();
  if (!p) {
    ++stats_.dataDropped;
    return;
  }
  p->seq = seq;
  p->msgNo = d.data.msgNo;
  p->first = d.data.first;
  p->last = d.data.last;
  p->length = static_cast<uint16_t>(length);
  std::memcpy(p->bytes.data(), bytes, length);

  // Both must be taken before insert() and advance(): once the in-order mark moves, the offset of
  // seq is no longer 1 and its predecessor may differ.
  const uint32_t before = recv_.predecessor(seq);
  const bool inOrder = recv_.offset(seq) == 1;
  recv_.insert(std::move(p));
  ++stats_.dataReceived;

  const size_t completeBefore = recv_.completeMessages();
  // A finished message is acknowledged at once with the next number expected, and the timed ACK is
  // put off by a full interval. One packet that fills a gap may finish several messages and so
  // send several ACKs.
  recv_.advance([&](uint32_t endSeq) {
    sendAck(sctSeqAdd(endSeq, 1), now);
    nextTimedAck_ = now + kAckInterval;
  });
  if (recv_.completeMessages() != completeBefore) signals_.wakeWaiters = true;

  // Reports just the gap directly below this packet. With 10 last in order, 12 held and 14
  // arriving, that is 13-13; the missing 11 is left to the loss scan.
  if (!inOrder && sctSeqOff(before, seq) > 1) {
    const SctLossRange gap{sctSeqAdd(before, 1), sctSeqAdd(seq, -1)};
    SCT_TRACE("seqoff[%d], RcvCurrSeqNo[%d] prev[%d]->packseq[%d]->next[%d]",
              recv_.offset(seq), static_cast<int>(recv_.lastInOrder()), static_cast<int>(before),
              static_cast<int>(seq), static_cast<int>(sctSeqAdd(seq, 1)));
    sendLoss(&gap, 1, now);
  }
}

void SctSocket::onHandshake(const SctDatagram& d, SctTime now) {
  if (state_ != SctState::Connecting) return;
  const SctHandshake hs = sctReadHandshake(d.body, d.bodyLength);
  // An answer for another connect attempt.
  if ((hs.isn & kSctSeqMask) != handshake_.isn) return;
  // The first answer brings a cookie. It is sent back with request type -1, and patrol() repeats
  // that form until the final answer comes.
  if (hs.reqType == 1) {
    if (hs.cookie == 0) return;
    handshake_.cookie = hs.cookie;
    handshake_.reqType = -1;
    haveCookie_ = true;
    sendHandshake(now);
    return;
  }
  if (hs.reqType != -1) return;
  // A refused answer leaves the socket connecting, so requests go on until the connect limit. The
  // peer may lower the packet size but not raise it.
  if (hs.version != kSctVersion || hs.socketId == 0 || hs.mss < kMinMss || hs.mss > mss_) {
    SLOG_PROC("sct %x: handshake answer refused (version %u, mss %u)", static_cast<unsigned>(id_),
              hs.version, hs.mss);
    return;
  }
  peerId_ = hs.socketId;
  peerFlowWindow_ = hs.flowWindow;
  peerFreeWindow_ = hs.flowWindow;
  mss_ = hs.mss;
  // Both directions start at the same number. The acknowledgement marks mean "next expected", so
  // they start at isn, while the lists start one below it.
  const uint32_t isn = handshake_.isn;
  recv_.reset(isn, pool_, nowSeconds(now));
  send_.reset(isn, pool_, nowSeconds(now));
  lastAckRecv_ = isn;
  trimmedTo_ = isn;
  lastAckNoSent_ = isn;
  lastAck2_ = isn;
  ackHistory_.clear();
  rates_.reset();
  loss_.clear();
  lastAckRecvTime_ = now;
  // Far enough back that the interval test in patrol() cannot hold up the first go-back.
  lastRetransmit_ = now - kRetransmitInterval - 1;  // none yet
  nextTimedAck_ = now + kAckInterval;
  nextLossScan_ = now + kLossScanInterval;
  SLOG_PROC("sct %x connected to peer %x (mss %u)", static_cast<unsigned>(id_), peerId_, mss_);
  setState(SctState::Connected);
}

void SctSocket::onAck(const SctDatagram& d, SctTime now) {
  if (state_ < SctState::Connected) return;
  const uint32_t ackSeq = d.control.info;
  const SctAck a = sctReadAck(d.body, d.bodyLength);
  ++stats_.acksReceived;
  // 1. Confirm it, at most every 100 ms.
  if (now - lastAck2SentTime_ > kAck2Interval && (!ack2Sent_ || ackSeq != lastAck2SentSeq_)) {
    sendControl(kSctAck2, ackSeq, now);
    lastAck2SentSeq_ = ackSeq;
    lastAck2SentTime_ = now;
    ack2Sent_ = true;
    ++stats_.ack2Sent;
  }
  const uint32_t ackNo = a.ackNo & kSctSeqMask;
  // 2. Beyond anything ever queued: the peer is confused. A late ACK on an idle socket is older
  //    than that and passes.
  if (sctSeqOff(sctSeqAdd(send_.lastAssigned(), 1), ackNo) > 0) {
    SLOG_PROC("ack[%d] sndcurseq[%d]", static_cast<int>(ackNo), static_cast<int>(send_.currSend()));
    beginClosing("acknowledgement of data never sent", now);
    return;
  }
  // 3.
  if (sctSeqOff(lastAckRecv_, ackNo) >= 0) {
    peerFreeWindow_ = a.available;
    if (sctSeqOff(lastAckRecv_, ackNo) > 0) {
      lastAckRecv_ = ackNo;
      lastAckRecvTime_ = now;
    }
  }
  // 4.
  if (sctSeqOff(trimmedTo_, ackNo) > 0) {
    send_.trimBefore(ackNo, pool_, nowSeconds(now));
    trimmedTo_ = ackNo;
    signals_.wakeWaiters = true;
    // Happens after a go-back: the send number was set back to 4, say, and a late ACK of 10
    // arrives. It moves to 9, so 5 to 9, already freed, are skipped.
    if (sctSeqOff(sctSeqAdd(send_.currSend(), 1), ackNo) > 0) {
      SCT_TRACE("firstpktseqnum[%x] ack[%x]", send_.firstSeq(), ackNo);
      send_.setCurrSend(sctSeqAdd(ackNo, -1));
    }
  }
  // 5.
  const int64_t r = a.rtt;
  // The deviation comes first because it needs the old average. With rtt_ 80, rttVar_ 8 and a
  // sample of 160, it becomes (24 + 80) / 4 = 26, then rtt_ becomes (160 + 560) / 8 = 90.
  rttVar_ = (3 * rttVar_ + std::llabs(r - rtt_)) >> 2;
  rtt_ = (r + 7 * rtt_) >> 3;
  // 6.
  if (a.arrivalRate > 0) arrivalRate_ = (int64_t{a.arrivalRate} + 3 * arrivalRate_) >> 2;
  if (a.capacity > 0) {
    // A higher capacity shortens the send spacing. With bandwidth_ 1000 and a report of 1050, avg
    // is 1012, bandwidth_ 1016 and period_ 500000000 / 1056 = 473484.
    const int64_t avg = (int64_t{a.capacity} + 3 * bandwidth_) >> 2;
    bandwidth_ = avg + 4;
    period_ = 500000000 / (avg + 44);
  }
}

void SctSocket::onLossReport(const SctDatagram& d, SctTime now) {
  if (state_ < SctState::Connected) return;
  ++stats_.lossReportsReceived;
  std::vector<SctLossRange> ranges;
  const uint32_t lastAssigned = send_.lastAssigned();
  bool valid = sctDecodeLoss(d.body, d.bodyLength, ranges);
  // All ranges are checked before any number enters loss_, so a bad report leaves no part of
  // itself behind.
  for (const auto& r : ranges) {
    if (!valid) break;
    if (sctSeqOff(r.first, r.last) < 0 || sctSeqOff(lastAssigned, r.last) > 0) valid = false;
  }
  if (!valid) {
    SLOG_PROC("recv error loss report!");
    beginClosing("loss report of data never sent", now);
    return;
  }
  for (auto r : ranges) {
    // Numbers already acknowledged are cut off: with lastAckRecv_ 20, a range of 15-22 becomes
    // 20-22, and 15-19 is skipped whole.
    if (sctSeqOff(lastAckRecv_, r.last) < 0) continue;
    if (sctSeqOff(lastAckRecv_, r.first) < 0) r.first = lastAckRecv_;
    // Ends on equality, not on "less than", because the numbers may wrap to 0 inside the range.
    for (uint32_t s = r.first;; s = sctSeqAdd(s, 1)) {
      if (loss_.full()) break;
      loss_.insert(s);
      if (s == r.last) break;
    }
  }
  // A sender with nothing to do is parked at kSctNever and would not see the new losses; otherwise
  // a slot is already set.
  if (!loss_.empty() && nextSendTime_ == kSctNever) schedule(now);
}

void SctSocket::onAck2(const SctDatagram& d, SctTime now) {
  const auto entry = ackHistory_.take(d.control.info);
  if (!entry) {
    SCT_TRACE("Bad input seq[%d], the ACK node has been overwritten %d", static_cast<int>(d.control.info),
              static_cast<int>(ackHistory_.size()));
    return;
  }
  // The time from sending the ACK to its confirmation is one round trip, averaged in the same way
  // as in onAck().
  const int64_t sample = (now - entry->sentAt) % 0x80000000LL;
  rttVar_ = (3 * rttVar_ + std::llabs(sample - rtt_)) >> 2;
  rtt_ = (sample + 7 * rtt_) >> 3;
  // Moves forward only, so a late confirmation of an older ACK cannot start the timed ACKs again.
  if (sctSeqOff(lastAck2_, entry->ackNo) > 0) lastAck2_ = entry->ackNo;
}

// ---- Send step ------------------------------------------------------------------------------

bool SctSocket::sendStep(SctTime now) {
  bool sent = false;
  // 1. Lost packets first; numbers acknowledged meanwhile are dropped on the way.
  while (!loss_.empty()) {
    const uint32_t s = loss_.front();
    SctPacket* p = sctSeqOff(lastAckRecv_, s) < 0 ? nullptr : send_.find(s);
    if (p == nullptr) {
      loss_.popFront();
      continue;
    }
    sctStampData(p->bytes.data(), static_cast<uint32_t>((now - created_) / kSctUs));
    // On failure the number stays at the front and is tried again in the next slot.
    if (transmit(p->bytes.data(), p->length, now)) {
      loss_.popFront();
      ++stats_.retransmitted;
    }
    sent = true;  // a slot was used, even if the network refused it
    break;
  }
  // 2. Otherwise the next new packet.
  if (!sent) {
    // Numbers below the last ACK are gone from the queue. Without this step nextNew() would find
    // nothing there and the sender would park with packets waiting.
    if (sctSeqOff(sctSeqAdd(send_.currSend(), 1), lastAckRecv_) > 0) {
      SCT_TRACE("act recv too fast in a short time sndcurno[%x] to lastack[%x]", send_.currSend(), lastAckRecv_);
      send_.setCurrSend(sctSeqAdd(lastAckRecv_, -1));
    }
    SctPacket* p = send_.nextNew();
    if (p == nullptr) {
      // Parked until schedule() sets a time again, after a new message, a loss report or a
      // go-back.
      nextSendTime_ = kSctNever;
      return false;
    }
    sctStampData(p->bytes.data(), static_cast<uint32_t>((now - created_) / kSctUs));
    if (transmit(p->bytes.data(), p->length, now)) {
      // Moves on success only, so a refused packet is again the next new one.
      send_.setCurrSend(p->seq);
      ++stats_.dataSent;
    }
    sent = true;
  }
  // 3. Pacing.
  const SctTime base = nextSendTime_ == kSctNever ? now : nextSendTime_;
  // Counted from the planned time, so a slightly late call does not slow the stream. With a plan
  // of 1000, a period of 300 and a minimum gap of 50, a call at 1100 gives 1300; one at 1400 gives
  // 1450, which prevents a burst.
  nextSendTime_ = std::max(base + period_, now + kMinSendGap);
  return sent;
}

// ---- Patrol ---------------------------------------------------------------------------------

void SctSocket::patrol(SctTime now) {
  switch (state_) {
    case SctState::Connecting:
      if (!handshakeSent_ || now - lastHandshakeSent_ > kHandshakeInterval) sendHandshake(now);
      if (now - connectStart_ > kConnectLimit) beginClosing("no handshake answer for 30 s", now);
      return;
    case SctState::Connected:
      break;
    case SctState::Closing: {
      // Drained means sent at least once and not reported lost; acknowledgements are not waited
      // for.
      const bool drained = loss_.empty() && send_.nextNew() == nullptr;
      if (drained || now - closingSince_ > kClosingLimit) {
        // The peer's number is still 0 if the handshake never finished, and then there is nobody
        // to tell.
        if (peerId_ != 0) sendControl(kSctShutdown, 0, now);
        setState(SctState::Closed);
      }
      return;
    }
    default:
      return;
  }

  // 1. Timed ACK until the peer confirms the newest one.
  if (now >= nextTimedAck_) {
    nextTimedAck_ = now + kAckInterval;
    // Goes quiet once the newest ACK is confirmed: with 9 last in order the ACK says 10, and its
    // confirmation makes the offset -1.
    if (sctSeqOff(lastAck2_, recv_.lastInOrder()) >= 0) sendAck(sctSeqAdd(recv_.lastInOrder(), 1), now);
  }
  // 2. Loss scan.
  if (now >= nextLossScan_) {
    nextLossScan_ = now + kLossScanInterval;
    // Gaps still open are reported on every scan, since an earlier report or the resent packet may
    // itself have been lost.
    const auto gaps = recv_.gaps();
    if (!gaps.empty()) {
      SCT_TRACE("loss = %d, ppacketseq[%x], ", static_cast<int>(gaps.size()), gaps.front().first);
      sendLoss(gaps.data(), gaps.size(), now);
    }
  }
  // 3. Go back to the last acknowledgement when ACKs stopped coming.
  if (now - lastAckRecvTime_ > kRetransmitAfter && now - lastRetransmit_ > kRetransmitInterval &&
      send_.hasUnacked(lastAckRecv_)) {
    SLOG_PROC("Retranslate from sendcruseqno[%d] to lastack[%d] %d/%d  bandwidth[%d]",
              static_cast<int>(send_.currSend()), static_cast<int>(lastAckRecv_), static_cast<int>(send_.size()),
              static_cast<int>(sendBuffer_), static_cast<int>(bandwidth_));
    if (send_.firstSeq() != lastAckRecv_) {
      // The queue no longer starts at the acknowledged number: nothing sound to resend.
      beginClosing("send queue out of step with the acknowledgements", now);
      return;
    }
    // The next new packet is now the oldest unacknowledged one, so everything after it goes out
    // again in order.
    send_.setCurrSend(sctSeqAdd(lastAckRecv_, -1));
    lastRetransmit_ = now;
    ++stats_.timeouts;
    // Each go-back slows the sender by half the period again: 90 and 200 become 60 and 300. At 30
    // or below it slows no further.
    if (bandwidth_ > 30) {
      bandwidth_ = bandwidth_ * 2 / 3;
      period_ = period_ * 3 / 2;
    }
    if (nextSendTime_ == kSctNever) schedule(now);
  }
  // 4. Peer silence.
  if (now - lastHeard_ > kPeerSilence) {
    beginClosing("no control packet from the peer for 30 s", now);
    return;
  }
  // 5. Keep-alive.
  if (now - lastSent_ >= kKeepAlive) {
    sendControl(kSctKeepAlive, 0, now);
    ++stats_.keepAlivesSent;
    SCT_TRACE("send queue %d buffers latest[%d]  last[%d]", static_cast<int>(send_.size()),
              static_cast<int>(send_.lastAssigned()), static_cast<int>(lastAckRecv_));
  }
}

void SctSocket::releasePackets(SctTime now, size_t* recvCount, size_t* sendCount) {
  // The counts are taken before clearing, which sets them to zero. Either pointer may be null.
  const size_t r = recv_.held();
  const size_t s = send_.size();
  recv_.clear(pool_, nowSeconds(now));
  send_.clear(pool_, nowSeconds(now));
  loss_.clear();
  if (recvCount) *recvCount = r;
  if (sendCount) *sendCount = s;
}

}  // namespace samblor
