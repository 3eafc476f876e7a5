#pragma once
// The accepting peer of the SCT benchmark: the test suite's independent accepting side on a UDP
// socket of its own (127.0.0.1) and a thread, quick enough not to be what the figures measure.
// Records when each message arrived and queues messages to send back.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "net/sct/SctTestPeer.h"

namespace samblor::bench {

struct Arrival {
  SctTime at = 0;
  size_t size = 0;
  std::vector<uint8_t> head;  // the first 16 bytes
};

class BenchPeer {
 public:
  explicit BenchPeer(scttest::PeerOptions options);
  ~BenchPeer();
  BenchPeer(const BenchPeer&) = delete;
  BenchPeer& operator=(const BenchPeer&) = delete;

  uint16_t port() const { return port_; }
  bool connected();
  // Messages received so far (moved out).
  std::vector<Arrival> takeArrivals();
  // Queues a message for the client.
  void push(std::vector<uint8_t> message);
  size_t pendingToSend();

 private:
  void run();
  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::deque<std::vector<uint8_t>> outbox_;
  std::vector<Arrival> arrivals_;
  size_t unacked_ = 0;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  scttest::SctTestPeer peer_;
  std::thread thread_;
};

}  // namespace samblor::bench
