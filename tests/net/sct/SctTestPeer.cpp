/*
 * Plays the listening end of an SCT connection for tests, with no clock, thread or socket of its
 * own: the caller passes in datagrams and the time, and packets leave through the output callback.
 * A handshake must complete before data flows either way. onDatagram() handles arrivals and
 * answers some at once, send() only cuts a message into queued pieces, and tick() does the timed
 * work and sends the queue, with nextDeadline() telling when to call it next. Received packets
 * wait in held_ until they are in order; sent ones stay in sendBuf_ until acknowledged.
 */
#include "net/sct/SctTestPeer.h"

#include <algorithm>
#include <cstring>

namespace samblor::scttest {

namespace {

constexpr uint32_t kMask = 0x7FFFFFFF;

uint32_t get(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
void put(std::vector<uint8_t>& v, uint32_t w) {
  v.push_back(static_cast<uint8_t>(w >> 24));
  v.push_back(static_cast<uint8_t>(w >> 16));
  v.push_back(static_cast<uint8_t>(w >> 8));
  v.push_back(static_cast<uint8_t>(w));
}
// Steps back wrap as well: add(0, -1) is 0x7FFFFFFF.
uint32_t add(uint32_t a, int64_t n) { return static_cast<uint32_t>((int64_t{a} + n) & kMask); }
// b - a over the 31-bit circle.
int64_t diff(uint32_t a, uint32_t b) {
  // The result is signed, so its sign tells which number is ahead across the wrap:
  // diff(0x7FFFFFFF, 1) is 2 and diff(1, 0x7FFFFFFF) is -2. Plain comparison of sequence numbers
  // would fail there.
  int64_t d = (int64_t{b} - int64_t{a}) & kMask;
  return d >= 0x40000000 ? d - 0x80000000LL : d;
}

}  // namespace

SctTestPeer::SctTestPeer(PeerOptions options, Output out) : opt_(options), out_(std::move(out)) {}

void SctTestPeer::emit(const std::vector<uint8_t>& d) {
  // Mute swallows everything sent through here once connected. Handshake answers call out_
  // directly, so a muted peer can still be connected to.
  if (opt_.mute && state_ == State::Connected) return;
  out_(d.data(), d.size(), client_);
}

void SctTestPeer::control(uint16_t type, uint32_t info, const std::vector<uint32_t>& body) {
  std::vector<uint8_t> d;
  put(d, 0x80000000u | (uint32_t{type} << 16));
  put(d, info);
  put(d, 0);
  put(d, clientId_);
  // An empty body still gets one word, which makes 20 bytes, the least onDatagram() itself accepts
  // for a control packet.
  if (body.empty()) put(d, 0);
  for (uint32_t w : body) put(d, w);
  emit(d);
}

void SctTestPeer::onDatagram(const uint8_t* b, size_t n, const sockaddr_in& from, SctTime now) {
  if (opt_.silent || n < 16) return;
  const uint32_t w0 = get(b);
  if (w0 & 0x80000000u) {
    if (n < 20) return;
    const uint16_t type = static_cast<uint16_t>((w0 >> 16) & 0x7FFF);
    const uint32_t dst = get(b + 12);
    // Handshakes carry destination 0 and are taken in any state; other control packets must match
    // the open connection.
    if (type == 0 && dst == 0) {
      onHandshake(b + 16, n - 16, from, now);
      return;
    }
    if (state_ != State::Connected || dst != opt_.id || from.sin_port != client_.sin_port) return;
    lastHeard_ = now;
    const uint32_t info = get(b + 4);
    switch (type) {
      case 1:
        ++stats_.keepAlivesIn;
        break;
      case 2: {  // ACK: confirm, then free what it covers
        ++stats_.acksIn;
        if (n < 40) return;
        control(6, info, {});
        const uint32_t ackNo = get(b + 16) & kMask;
        stats_.ackNumbersIn.push_back(ackNo);
        // ackNo is the next number the client expects, so it may equal sndNext_ but not pass it.
        if (diff(sndNext_, ackNo) > 0) {
          ++stats_.badAcks;
          return;
        }
        // An old or repeated ACK frees nothing and leaves lastAckIn_ alone, so the resend timer in
        // tick() measures time without progress.
        if (diff(sndUna_, ackNo) > 0) {
          while (sndUna_ != ackNo) {
            sendBuf_.erase(sndUna_);
            sndUna_ = add(sndUna_, 1);
          }
          lastAckIn_ = now;
        }
        break;
      }
      case 3: {  // loss report
        ++stats_.lossReportsIn;
        stats_.lossReportLengths.push_back(n);
        const size_t words = (n - 16) / 4;
        for (size_t i = 0; i < words; ++i) {
          // A word with the top bit set opens a range and the next word closes it: 0x80000005,
          // 0x00000008 means 5 to 8. A word without it is a single number, and a range with no end
          // word is ignored.
          uint32_t a = get(b + 16 + 4 * i), z = a;
          if (a & 0x80000000u) {
            if (i + 1 >= words) break;
            a &= kMask;
            z = get(b + 16 + 4 * (++i)) & kMask;
          }
          for (uint32_t s = a; diff(s, z) >= 0 && loss_.size() < 7000; s = add(s, 1)) {
            // Only numbers sent and not yet acknowledged are queued, and lossSet_ keeps a repeated
            // report from queuing one twice.
            if (diff(sndUna_, s) >= 0 && diff(s, sndNext_) > 0 && lossSet_.insert(s).second) loss_.push_back(s);
          }
        }
        break;
      }
      case 5:
        ++stats_.shutdownsIn;
        state_ = State::Closed;
        break;
      case 6: {  // ACK2: round trip known; the timed ACKs may stop
        ++stats_.ack2In;
        auto it = ackHistory_.find(info);
        if (it != ackHistory_.end()) {
          // Confirmed only moves forward, as ACK2s can arrive out of order. tick() compares it
          // with the next expected number to decide whether another ACK is needed.
          if (diff(confirmed_, it->second.first) > 0) confirmed_ = it->second.first;
          ackHistory_.erase(ackHistory_.begin(), std::next(it));
        }
        break;
      }
      default:
        break;
    }
    return;
  }
  if (state_ != State::Connected || get(b + 12) != opt_.id || from.sin_port != client_.sin_port) return;
  onData(b, n, now);
}

void SctTestPeer::onHandshake(const uint8_t* body, size_t n, const sockaddr_in& from, SctTime now) {
  if (n < 48) return;
  const uint32_t version = get(body), type = get(body + 4), isn = get(body + 8) & kMask, mss = get(body + 12);
  const uint32_t window = get(body + 16), id = get(body + 24), cookie = get(body + 28);
  const int32_t req = static_cast<int32_t>(get(body + 20));
  if (version != 4 || type != 1 || id == 0) return;
  // The cookie is recomputed from the client's id, initial number and port, so a request needs no
  // stored state. The confirmation must bring the same value back; the final OR keeps it from
  // being zero.
  const uint32_t expected = (cookieSecret_ ^ (id * 2654435761u) ^ isn ^ from.sin_port) | 1;
  const uint32_t answerIsn = opt_.wrongIsn ? add(isn, 1) : isn;
  auto answer = [&](int32_t reqType, uint32_t mssOut, uint32_t windowOut, uint32_t idOut) {
    std::vector<uint8_t> d;
    put(d, 0x80000000u);
    put(d, 0);
    put(d, 0);
    put(d, id);
    for (uint32_t w : {4u, 1u, answerIsn, mssOut, windowOut, static_cast<uint32_t>(reqType), idOut, expected,
                       0u, 0u, 0u, 0u})
      put(d, w);
    out_(d.data(), d.size(), from);
  };
  if (req == 1) {
    ++stats_.handshakeRequests;
    answer(1, mss, window, id);
    return;
  }
  if (req != -1 || cookie != expected) return;
  ++stats_.handshakeConfirmations;
  // A repeated confirmation from the connected client skips the reset and just gets the answer
  // again, so a lost answer does not wipe data in progress.
  if (state_ != State::Connected || id != clientId_) {
    state_ = State::Connected;
    client_ = from;
    clientId_ = id;
    isn_ = isn;
    mss_ = opt_.answerMss ? opt_.answerMss : std::min(mss, opt_.maxMss);
    created_ = lastHeard_ = lastSent_ = lastAckIn_ = lastRexmit_ = lastToken_ = now;
    // The receive position is the last number in order, hence one before the first expected.
    // rcvLastAbs_ follows it as a 64-bit count that does not wrap, so held_ stays sorted when
    // sequence numbers return to 0.
    rcvLast_ = add(isn, -1);
    rcvLastAbs_ = 1LL << 40;
    held_.clear();
    partial_.clear();
    inMessage_ = false;
    confirmed_ = isn;
    nextAck_ = now + 100 * kSctMs;
    nextScan_ = now + 300 * kSctMs;
    sndNext_ = sndUna_ = isn;
    sndLast_ = add(isn, -1);
    sendBuf_.clear();
    loss_.clear();
    lossSet_.clear();
    tokens_ = 16;
  }
  answer(-1, mss_, 8000, opt_.id);
}

void SctTestPeer::onData(const uint8_t* b, size_t n, SctTime now) {
  const uint32_t seq = get(b) & kMask;
  const uint32_t w1 = get(b + 4);
  stats_.timestampsIn.push_back(get(b + 8));
  ++stats_.dataIn;
  const int64_t off = diff(rcvLast_, seq);
  // An offset below 1 was already taken in order; one past the remaining room cannot be held. Both
  // count as duplicates.
  if (off < 1 || off > 8000 - static_cast<int64_t>(held_.size())) {
    ++stats_.duplicatesIn;
    return;
  }
  const int64_t abs = rcvLastAbs_ + off;
  if (held_.count(abs)) {
    ++stats_.duplicatesIn;
    return;
  }
  // A gap just before this packet is reported at once.
  if (off > 1) {
    // Looks back to the nearest held packet, so only the new gap is reported. With rcvLast_ at 10,
    // the arrival of 14 reports 11 to 13, and 16 after it reports just 15.
    auto it = held_.lower_bound(abs);
    const int64_t prev = it == held_.begin() ? rcvLastAbs_ : std::prev(it)->first;
    if (abs - prev > 1) reportLoss({{add(rcvLast_, prev - rcvLastAbs_ + 1), add(seq, -1)}});
  }
  held_[abs] = In{(w1 & 0x80000000u) != 0, (w1 & 0x40000000u) != 0, std::vector<uint8_t>(b + 16, b + n)};
  bool completed = false;
  for (auto it = held_.begin(); it != held_.end() && it->first == rcvLastAbs_ + 1; it = held_.erase(it)) {
    ++rcvLastAbs_;
    rcvLast_ = add(rcvLast_, 1);
    In& p = it->second;
    if (p.first) {
      partial_.clear();
      inMessage_ = true;
    }
    if (!inMessage_) continue;  // a piece without its start
    partial_.insert(partial_.end(), p.payload.begin(), p.payload.end());
    if (p.last) {
      inbox_.push_back(std::move(partial_));
      partial_.clear();
      inMessage_ = false;
      completed = true;
    }
  }
  // A completed message is acknowledged at once and the periodic ACK is put off by a full
  // interval.
  if (completed) {
    ack(now);
    nextAck_ = now + 100 * kSctMs;
  }
  if (opt_.echo) {
    while (!inbox_.empty()) {
      send(inbox_.front(), now);
      inbox_.pop_front();
    }
  }
}

void SctTestPeer::ack(SctTime now) {
  if (opt_.noAck) return;
  ++ackSeq_;
  const uint32_t ackNo = add(rcvLast_, 1);
  const uint32_t available = static_cast<uint32_t>(8000 - std::min<size_t>(8000, held_.size()));
  control(2, ackSeq_, {ackNo, 1000000, 100000, available, 0, 10000 + 50});
  ackHistory_[ackSeq_] = {ackNo, now};
  // Bounds the history when ACK2s never come back; a late ACK2 for a forgotten entry is ignored.
  if (ackHistory_.size() > 1024) ackHistory_.erase(ackHistory_.begin());
  ++stats_.acksOut;
  lastSent_ = now;
}

void SctTestPeer::reportLoss(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  std::vector<uint32_t> words;
  for (auto [a, z] : ranges) {
    if (a == z) {
      words.push_back(a);
    } else {
      // The same coding onDatagram() reads: 11 to 13 becomes 0x8000000B, 0x0000000D.
      words.push_back(a | 0x80000000u);
      words.push_back(z);
    }
  }
  if (words.empty()) return;
  control(3, 0, words);
  ++stats_.lossReportsOut;
}

std::vector<std::pair<uint32_t, uint32_t>> SctTestPeer::gaps() const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  int64_t prev = rcvLastAbs_;
  for (const auto& [abs, p] : held_) {
    if (abs - prev > 1) out.push_back({add(rcvLast_, prev - rcvLastAbs_ + 1), add(rcvLast_, abs - rcvLastAbs_ - 1)});
    prev = abs;
  }
  return out;
}

bool SctTestPeer::send(const std::vector<uint8_t>& message, SctTime now) {
  if (state_ != State::Connected || message.empty()) return false;
  // After an idle spell the retransmission clock starts with the new data.
  if (sendBuf_.empty()) lastAckIn_ = now;
  // Message numbers run from 1 and wrap back to 1, staying clear of the first and last flags that
  // share their word.
  msgNo_ = msgNo_ >= 0x1FFFFFFE ? 1 : msgNo_ + 1;
  const size_t size = mss_ - 44;
  // With mss_ 1500 a piece holds 1456 bytes, so 3000 bytes become 1456, 1456 and 88. A message
  // that fits in one piece is marked both first and last.
  for (size_t off = 0; off < message.size(); off += size) {
    const size_t len = std::min(size, message.size() - off);
    sndLast_ = add(sndLast_, 1);
    sendBuf_[sndLast_] = Out{off == 0, off + len == message.size(), msgNo_,
                             std::vector<uint8_t>(message.begin() + static_cast<long>(off),
                                                  message.begin() + static_cast<long>(off + len))};
  }
  return true;
}

std::optional<std::vector<uint8_t>> SctTestPeer::receive() {
  if (inbox_.empty()) return std::nullopt;
  auto m = std::move(inbox_.front());
  inbox_.pop_front();
  return m;
}

void SctTestPeer::shutdown(SctTime now) {
  if (state_ != State::Connected) return;
  // Sent before the state changes, so mute still applies to it.
  control(5, 0, {});
  lastSent_ = now;
  state_ = State::Closed;
}

void SctTestPeer::sendData(SctTime now) {
  // Tokens pace the sending: at 1000 packets per second, 5 ms add 5. The cap of 32 limits the
  // burst after a long pause.
  tokens_ = std::min(32.0, tokens_ + static_cast<double>(now - lastToken_) * opt_.packetsPerSecond / 1e9);
  lastToken_ = now;
  while (tokens_ >= 1.0) {
    uint32_t s;
    bool again = false;
    if (!loss_.empty()) {
      s = loss_.front();
      loss_.pop_front();
      lossSet_.erase(s);
      // Acknowledged since it was queued as lost; skipping it costs no token.
      if (!sendBuf_.count(s)) continue;
      again = true;
    } else {
      // New data stops when nothing is queued or 8000 packets are unacknowledged. Resends come
      // first and are not held by this window.
      if (!sendBuf_.count(sndNext_) || diff(sndUna_, sndNext_) >= 8000) return;
      s = sndNext_;
      sndNext_ = add(sndNext_, 1);
    }
    const Out& p = sendBuf_[s];
    std::vector<uint8_t> d;
    put(d, s);
    put(d, (p.first ? 0x80000000u : 0) | (p.last ? 0x40000000u : 0) | p.msgNo);
    put(d, static_cast<uint32_t>((now - created_) / kSctUs));
    put(d, clientId_);
    d.insert(d.end(), p.payload.begin(), p.payload.end());
    emit(d);
    tokens_ -= 1.0;
    lastSent_ = now;
    ++(again ? stats_.retransmits : stats_.dataOut);
  }
}

void SctTestPeer::tick(SctTime now) {
  if (state_ != State::Connected || opt_.silent) return;
  if (now >= nextAck_) {
    nextAck_ = now + 100 * kSctMs;
    // The timer moves on even when the client has confirmed the current position and no ACK is
    // sent.
    if (diff(confirmed_, add(rcvLast_, 1)) > 0) ack(now);
  }
  if (now >= nextScan_) {
    nextScan_ = now + 300 * kSctMs;
    const auto g = gaps();
    if (!g.empty()) reportLoss(g);
  }
  // No progress for 200 ms: send everything unacknowledged again, at most every 600 ms.
  if (diff(sndUna_, sndNext_) > 0 && now - lastAckIn_ > 200 * kSctMs && now - lastRexmit_ > 600 * kSctMs) {
    lastRexmit_ = now;
    // Queued before sendData() below, so resending starts in this same tick as far as the tokens
    // allow.
    for (uint32_t s = sndUna_; s != sndNext_ && loss_.size() < 7000; s = add(s, 1))
      if (lossSet_.insert(s).second) loss_.push_back(s);
  }
  sendData(now);
  if (now - lastSent_ >= opt_.keepAlive) {
    control(1, 0, {});
    lastSent_ = now;
  }
  if (now - lastHeard_ > opt_.idleTimeout) {
    control(5, 0, {});
    state_ = State::Closed;
  }
}

SctTime SctTestPeer::nextDeadline() const {
  if (state_ != State::Connected || opt_.silent) return kSctNever;
  SctTime t = std::min(nextAck_, nextScan_);
  if (!loss_.empty() || sendBuf_.count(sndNext_)) {
    // Time until one whole token is there: with 0.25 tokens at 1000 per second, 750000 ns. The
    // extra 1 makes up for the fraction cut off by the cast.
    const double need = std::max(0.0, 1.0 - tokens_);
    t = std::min(t, lastToken_ + static_cast<SctTime>(need * 1e9 / opt_.packetsPerSecond) + 1);
  }
  // Both waits in tick() must have passed, hence the later of the two, plus 1 because tick() tests
  // with a strict comparison.
  if (diff(sndUna_, sndNext_) > 0) t = std::min(t, std::max(lastAckIn_ + 200 * kSctMs, lastRexmit_ + 600 * kSctMs) + 1);
  t = std::min(t, lastSent_ + opt_.keepAlive);
  return t;
}

}  // namespace samblor::scttest
