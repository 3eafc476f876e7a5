#pragma once
// The layer's state without its threads: the socket list in send-time order, the port table,
// the trash, the packet pool and the datagram dispatch. Driven by the caller with the time, so
// the whole layer runs on virtual time in tests; the runtime (SCT.cpp) calls it under the
// global mutex from its three threads and the API functions.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "net/sct/SctPacketPool.h"
#include "net/sct/SctSocket.h"
#include "net/sct/SctTime.h"

namespace samblor {

// 32 random bits from the system's secure source.
uint32_t sctSecureRandom();

class SctEngine {
 public:
  static constexpr SctTime kTrashDelay = 2 * kSctSecond;
  static constexpr SctTime kPoolTrimInterval = 3 * kSctSecond;
  static constexpr uint32_t kMaxId = 0x3FFFFFFF;

  using Random = std::function<uint32_t()>;
  explicit SctEngine(SctOutput& out, Random random = sctSecureRandom);
  ~SctEngine();
  SctEngine(const SctEngine&) = delete;
  SctEngine& operator=(const SctEngine&) = delete;

  // A new socket; its id, or 0 on failure.
  int createSocket(SctTime now);
  // A socket of the socket list (not the trash), or null.
  SctSocket* find(int id);
  // A socket of the socket list or the trash (still readable), or null.
  SctSocket* findReadable(int id);

  bool setMss(int id, uint32_t value);
  // Records a bound UDP descriptor; from here on the engine owns it (see takeFdsToClose).
  bool bind(int id, int fd, uint16_t localPort, in_addr localAddr);
  // Starts the handshake and watches the descriptor; false when the socket is not bound.
  bool connect(int id, const sockaddr_in& peer, SctTime now);
  int send(int id, const uint8_t* bytes, int length, SctTime now);
  int recv(int id, uint8_t* buffer, int size, SctTime now);
  // False when no socket of the list has that id.
  bool close(int id, SctTime now);
  void giveUpConnect(int id);

  // A datagram read from `fd`.
  void onDatagram(int fd, const uint8_t* bytes, size_t length, const sockaddr_in& from, SctTime now);
  // Runs the send steps that are due (at most maxSteps); returns the earliest next send time.
  SctTime sendDue(SctTime now, int maxSteps = 256);
  SctTime nextSendTime() const;
  // The 100 ms timers of every socket, the trash and the pool.
  void patrol(SctTime now);

  // Descriptors the receive thread watches, in descriptor order.
  std::vector<int> watchedFds() const;
  // Descriptors no socket uses any more; the caller closes them where no thread polls them.
  std::vector<int> takeFdsToClose();
  bool hasFdsToClose() const { return !toClose_.empty(); }
  // Every descriptor the engine owns (for the end of the layer).
  std::vector<int> ownedFds() const;

  SctSignals& signals() { return signals_; }
  SctPacketPool& pool() { return pool_; }
  size_t socketCount() const { return sockets_.size(); }
  size_t trashCount() const { return trash_.size(); }
  size_t portCount() const { return ports_.size(); }
  size_t descriptorCount() const { return owned_.size(); }
  uint64_t droppedDatagrams() const { return dropped_; }
  uint64_t foreignDatagrams() const { return foreign_; }

 private:
  struct PortEntry {
    uint16_t port = 0;
    int refs = 0;
  };
  void reschedule(SctSocket& s);
  void unschedule(SctSocket& s);
  void releasePort(SctSocket& s);
  void freeSocket(std::unique_ptr<SctSocket> s, SctTime now);
  bool idInUse(uint32_t id) const;

  SctOutput& out_;
  Random random_;
  SctPacketPool pool_;
  SctSignals signals_;
  std::map<int, std::unique_ptr<SctSocket>> sockets_;
  std::map<int, SctTime> scheduled_;              // id -> time it is filed under in order_
  std::set<std::pair<SctTime, int>> order_;       // sockets by next send time
  std::map<int, PortEntry> ports_;                // by descriptor
  std::map<int, int> owned_;                      // descriptor -> sockets bound to it
  std::vector<int> toClose_;
  std::vector<std::unique_ptr<SctSocket>> trash_;
  SctTime lastPoolTrim_ = 0;
  uint64_t dropped_ = 0;
  uint64_t foreign_ = 0;
};

}  // namespace samblor
