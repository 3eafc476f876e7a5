/*
 * Routes API calls, datagrams and timer ticks to sockets by id and keeps order_ sorted by when
 * each socket next wants to send. Sends, datagrams, send steps and patrol can move that time, so
 * each calls reschedule afterwards, and sendDue then only has to look at the front. Closing just
 * changes socket state; patrol later moves Closed sockets to the trash and frees them after
 * kTrashDelay. A descriptor goes to toClose_ once the last socket bound to it is freed.
 */
#include "net/sct/SctEngine.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "net/sct/SctWire.h"
#include "platform/Log.h"

namespace samblor {

SctTime sctNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t sctSecureRandom() {
  uint32_t v = 0;
  auto* p = reinterpret_cast<uint8_t*>(&v);
  size_t got = 0;
  while (got < sizeof v) {
    const ssize_t n = getrandom(p + got, sizeof v - got, 0);
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues at p +
    // got until all four are filled.
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      SLOG_PROC_ERROR("getrandom failed: errno=%d", errno);
      return 0;  // callers treat 0 as "no id"
    }
  }
  return v;
}

SctEngine::SctEngine(SctOutput& out, Random random) : out_(out), random_(std::move(random)) {}

SctEngine::~SctEngine() {
  // Sockets hand their blocks back to the pool before it goes.
  trash_.clear();
  sockets_.clear();
}

// The trash counts as well, because findReadable still looks ids up there and a new socket with
// the same id would hide the old one.
bool SctEngine::idInUse(uint32_t id) const {
  if (sockets_.count(static_cast<int>(id))) return true;
  return std::any_of(trash_.begin(), trash_.end(),
                     [&](const auto& s) { return static_cast<uint32_t>(s->id()) == id; });
}

int SctEngine::createSocket(SctTime now) {
  uint32_t id = 0;
  for (int attempt = 0; attempt < 16 && id == 0; ++attempt) {
    // Keeps the low 30 bits, so the id stays positive as an int. 0 is reserved for failure, hence
    // the retry on it.
    const uint32_t r = random_() % (kMaxId + 1);
    if (r != 0 && !idInUse(r)) id = r;
  }
  if (id == 0) {
    SLOG_PROC_ERROR("no socket id");
    return 0;
  }
  auto s = std::make_unique<SctSocket>(static_cast<int>(id), now, pool_, out_, signals_);
  sockets_.emplace(static_cast<int>(id), std::move(s));
  SLOG_PROC("add sct socket ! count %d !%d", static_cast<int>(sockets_.size()), static_cast<int>(id));
  return static_cast<int>(id);
}

SctSocket* SctEngine::find(int id) {
  auto it = sockets_.find(id);
  return it == sockets_.end() ? nullptr : it->second.get();
}

SctSocket* SctEngine::findReadable(int id) {
  if (SctSocket* s = find(id)) return s;
  for (auto& s : trash_)
    if (s->id() == id) return s.get();
  return nullptr;
}

bool SctEngine::setMss(int id, uint32_t value) {
  SctSocket* s = find(id);
  return s != nullptr && s->setMss(value);
}

bool SctEngine::bind(int id, int fd, uint16_t localPort, in_addr localAddr) {
  SctSocket* s = find(id);
  if (s == nullptr || fd < 0 || !s->bind(fd, localPort, localAddr)) return false;
  // Counted only after the bind succeeded, so on failure the descriptor stays with the caller.
  ++owned_[fd];
  return true;
}

bool SctEngine::connect(int id, const sockaddr_in& peer, SctTime now) {
  SctSocket* s = find(id);
  if (s == nullptr) return false;
  if (!s->startConnect(peer, random_() & 0x7FFFFFFF, now)) return false;
  // The flag lets a socket add at most one reference, which releasePort gives back once.
  if (!s->portRegistered) {
    PortEntry& e = ports_[s->fd()];
    ++e.refs;
    s->portRegistered = true;
  }
  return true;
}

int SctEngine::send(int id, const uint8_t* bytes, int length, SctTime now) {
  SctSocket* s = find(id);
  if (s == nullptr) return 0;
  const int r = s->send(bytes, length, now);
  reschedule(*s);
  return r;
}

int SctEngine::recv(int id, uint8_t* buffer, int size, SctTime now) {
  SctSocket* s = findReadable(id);
  if (s == nullptr) return 0;
  return s->recv(buffer, size, now);
}

bool SctEngine::close(int id, SctTime now) {
  SctSocket* s = find(id);
  if (s == nullptr) return false;
  s->close(now);
  return true;
}

void SctEngine::giveUpConnect(int id) {
  if (SctSocket* s = find(id)) s->setClosed();
}

// order_ is keyed by (time, id), so an entry can be erased only with the time it was filed under;
// scheduled_ remembers that. A socket moving from 500 to 800 has {500, id} erased and {800, id}
// inserted. With kSctNever it is left out of both.
void SctEngine::reschedule(SctSocket& s) {
  const SctTime t = s.nextSendTime();
  auto it = scheduled_.find(s.id());
  if (it != scheduled_.end()) {
    if (it->second == t) return;
    order_.erase({it->second, s.id()});
    scheduled_.erase(it);
  }
  if (t != kSctNever) {
    order_.insert({t, s.id()});
    scheduled_[s.id()] = t;
  }
}

void SctEngine::unschedule(SctSocket& s) {
  auto it = scheduled_.find(s.id());
  if (it == scheduled_.end()) return;
  order_.erase({it->second, s.id()});
  scheduled_.erase(it);
}

void SctEngine::onDatagram(int fd, const uint8_t* bytes, size_t length, const sockaddr_in& from, SctTime now) {
  const SctDatagram d = sctClassify(bytes, length);
  if (d.kind == SctDatagram::Kind::Invalid) {
    ++dropped_;
    return;
  }
  SctSocket* s = nullptr;
  const bool handshake = d.kind == SctDatagram::Kind::Control && d.control.type == kSctHandshake;
  if (handshake && d.control.dstId == 0) {
    const uint32_t from_id = sctBodyWord(d.body, d.bodyLength, SctHandshake::kSocketId / 4);
    for (auto& [id, sock] : sockets_) {
      // The zero test keeps a body id of 0 from matching a socket whose peer id is still unset.
      if (sock->peerId() != 0 && sock->peerId() == from_id && sock->fd() == fd) {
        s = sock.get();
        break;
      }
    }
  } else {
    const uint32_t dst = d.kind == SctDatagram::Kind::Data ? d.data.dstId : d.control.dstId;
    // The range is checked before the cast, since a larger value could turn negative as an int.
    if (dst <= kMaxId) s = find(static_cast<int>(dst));
    if (s != nullptr && s->fd() != fd) s = nullptr;
  }
  if (s == nullptr) {
    ++dropped_;
    return;
  }
  // Only the peer this socket talks to may speak to it.
  const sockaddr_in& p = s->peer();
  if (!s->hasPeer() || p.sin_addr.s_addr != from.sin_addr.s_addr || p.sin_port != from.sin_port) {
    ++foreign_;
    return;
  }
  s->onDatagram(d, bytes, length, now);
  reschedule(*s);
}

SctTime SctEngine::nextSendTime() const { return order_.empty() ? kSctNever : order_.begin()->first; }

// The front is read afresh on each pass because reschedule may have moved the socket. When
// maxSteps runs out with work left, the returned time is not after now, which tells the caller to
// come back at once.
SctTime SctEngine::sendDue(SctTime now, int maxSteps) {
  for (int i = 0; i < maxSteps && !order_.empty(); ++i) {
    const auto [when, id] = *order_.begin();
    if (when > now) break;
    SctSocket* s = find(id);
    // Without dropping the stale entry, the loop would meet the same front again until maxSteps
    // ran out.
    if (s == nullptr) {
      order_.erase(order_.begin());
      scheduled_.erase(id);
      continue;
    }
    s->sendStep(now);
    reschedule(*s);
  }
  return nextSendTime();
}

void SctEngine::releasePort(SctSocket& s) {
  if (!s.portRegistered) return;
  s.portRegistered = false;
  auto it = ports_.find(s.fd());
  if (it == ports_.end()) return;
  if (--it->second.refs <= 0) ports_.erase(it);
}

// With two sockets bound to one descriptor, the first free lowers its count from 2 to 1 and the
// second queues it for closing.
void SctEngine::freeSocket(std::unique_ptr<SctSocket> s, SctTime now) {
  size_t r = 0, w = 0;
  s->releasePackets(now, &r, &w);
  if (r) SLOG_PROC("recv queue remove %d packet!", static_cast<int>(r));
  if (w) SLOG_PROC("send queue remove %d packet!", static_cast<int>(w));
  const int fd = s->fd();
  if (fd >= 0) {
    auto it = owned_.find(fd);
    if (it != owned_.end() && --it->second <= 0) {
      owned_.erase(it);
      toClose_.push_back(fd);
    }
  }
}

void SctEngine::patrol(SctTime now) {
  for (auto it = sockets_.begin(); it != sockets_.end();) {
    SctSocket& s = *it->second;
    s.patrol(now);
    if (s.state() == SctState::Closed) {
      // Ends sending and the watch on the port, but the descriptor stays owned until freeSocket.
      unschedule(s);
      releasePort(s);
      s.closedAt = now;
      trash_.push_back(std::move(it->second));
      it = sockets_.erase(it);
      signals_.wakeWaiters = true;
      continue;
    }
    reschedule(s);
    ++it;
  }
  for (auto it = trash_.begin(); it != trash_.end();) {
    if (now - (*it)->closedAt > kTrashDelay) {
      freeSocket(std::move(*it), now);
      it = trash_.erase(it);
    } else {
      ++it;
    }
  }
  if (now - lastPoolTrim_ >= kPoolTrimInterval) {
    lastPoolTrim_ = now;
    // The pool stamps and compares blocks in whole seconds.
    pool_.trim(now / kSctSecond);
  }
}

std::vector<int> SctEngine::watchedFds() const {
  std::vector<int> fds;
  fds.reserve(ports_.size());
  for (const auto& [fd, e] : ports_)
    if (fd >= 0) fds.push_back(fd);
  return fds;
}

std::vector<int> SctEngine::takeFdsToClose() {
  // The swap empties toClose_, so a queued descriptor is handed out once and not closed twice.
  std::vector<int> out;
  out.swap(toClose_);
  return out;
}

std::vector<int> SctEngine::ownedFds() const {
  std::vector<int> fds;
  for (const auto& [fd, n] : owned_) fds.push_back(fd);
  // Queued descriptors have already left owned_ but are not closed yet, so they are added here.
  for (int fd : toClose_) fds.push_back(fd);
  return fds;
}

}  // namespace samblor
