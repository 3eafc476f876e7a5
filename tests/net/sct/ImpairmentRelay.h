#pragma once
// A UDP relay on loopback that applies an Impairment to each direction: the client sends to
// port(), the relay forwards to the target port from a socket of its own and sends the answers
// back to the client's address. Runs on its own thread; every socket is bound to 127.0.0.1.

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "net/sct/Impairment.h"

namespace samblor::scttest {

class ImpairmentRelay {
 public:
  ImpairmentRelay(uint16_t targetPort, ImpairmentConfig toTarget = {}, ImpairmentConfig toClient = {});
  ~ImpairmentRelay();
  ImpairmentRelay(const ImpairmentRelay&) = delete;
  ImpairmentRelay& operator=(const ImpairmentRelay&) = delete;

  bool ok() const { return front_ > 0 && back_ > 0; }
  uint16_t port() const { return port_; }
  ImpairmentStats toTargetStats();
  ImpairmentStats toClientStats();
  // Control packets of each type seen going to the client / the target.
  std::map<int, uint64_t> controlTypesToClient();
  std::map<int, uint64_t> controlTypesToTarget();
  // Replaces the impairment of a direction (takes effect for the next packet).
  void setToTarget(ImpairmentConfig c);
  void setToClient(ImpairmentConfig c);

 private:
  void run();
  struct Pending {
    bool toTarget;
    std::vector<uint8_t> bytes;
  };
  int front_ = -1;
  int back_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  uint16_t target_ = 0;
  std::mutex mutex_;
  Impairment toTarget_;
  Impairment toClient_;
  std::map<int, uint64_t> typesToClient_, typesToTarget_;
  bool haveClient_ = false;
  uint8_t clientAddr_[16] = {};  // sockaddr_in of the client
  std::multimap<int64_t, Pending> pending_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace samblor::scttest
