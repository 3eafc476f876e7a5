// The cloud client's TCP reopen of a dropped path, on virtual time: against a peer that accepts
// and closes and against a refused port, every reopen waits its pause, the reopens are bounded,
// and the owner hears the failure when the client gives up; a path that delivered bytes starts
// its pauses afresh.
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/utilities/NETStatusObj.h"
#include "net/cloud/QelClient.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "support/Loopback.h"

using namespace samblor;
using samblor::test::Listener;
using namespace std::chrono_literals;

namespace {

// Made while the manual clock is current: the object's own queues (its pauses and time limits)
// run on virtual time, while the connections it opens later keep the system clock, so no queue
// of theirs is torn down while the test moves virtual time.
template <class T>
std::unique_ptr<T> onClock(ManualClock& clock) {
  ScopedClock scoped(clock);
  return std::make_unique<T>();
}

class Owner : public QelClientDelegate {
 public:
  void qelClientDidConnect(const std::string&, const std::string&) override { bump(connects_); }
  void qelClientDidDisConnect(const std::string&, const Error& e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(e.domain + " " + std::to_string(e.code));
    changed_.notify_all();
  }
  void qelClientDidstopparse(const std::string&) override { bump(drops_); }
  void qelClientShouldRecon(const std::string&, const std::string&) override {}
  void qelClientDidRecDataLength(int, const std::string&, const std::string&) override {}
  void qelClientDidRecData(const std::vector<uint8_t>&, const std::string&, const std::string&) override {}
  void qelClientDidQueryStatus(const std::string&, bool) override {}

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, done);
  }
  int drops() {
    std::lock_guard<std::mutex> lock(mutex_);
    return drops_;
  }
  int connects() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connects_;
  }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  int dropsLocked() const { return drops_; }
  size_t errorCountLocked() const { return errors_.size(); }

 private:
  void bump(int& n) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++n;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int drops_ = 0, connects_ = 0;
  std::vector<std::string> errors_;
};

// Moves virtual time in small steps until the owner has seen `drops` drops; the virtual time it
// took, or none when it did not come within a generous bound.
std::optional<Duration> advanceUntilDrops(ManualClock& clock, Owner& owner, int drops) {
  Duration advanced{};
  while (advanced < 60s) {
    if (owner.waitFor([&] { return owner.dropsLocked() >= drops; }, 20ms)) return advanced;
    clock.advance(50ms);
    advanced += 50ms;
  }
  return std::nullopt;
}

// Accepts every connection, optionally writes a few bytes, and closes it.
class DroppingPeer {
 public:
  explicit DroppingPeer(bool greet) : greet_(greet), thread_([this] { run(); }) {}
  ~DroppingPeer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return listener_.port; }
  int accepted() const { return accepted_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listener_.fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = listener_.acceptOne();
      if (fd < 0) continue;
      ++accepted_;
      if (greet_) (void)!write(fd, "hello", 5);
      close(fd);
    }
  }
  Listener listener_;
  bool greet_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

uint16_t refusedPort() {
  Listener gone;
  return gone.port;  // closed when this returns: connects are refused
}

class QelClientRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process-wide queues take the clock of their first use: the system one, not a test's.
    (void)globalQueue();
    (void)mainQueue();
    NETStatusObj::sharedInstance().reset();
    NETStatusObj::sharedInstance().setIsHaveNet(true);
  }
  void TearDown() override { NETStatusObj::sharedInstance().reset(); }
};

using Start = void (*)(QelClient&, const std::string&, int);

TEST_F(QelClientRetry, ReopensPauseAreBoundedAndTheOwnerHearsTheEnd) {
  struct Case {
    const char* name;
    bool refused;
    Start start;
  };
  const Case cases[] = {
      {"address device, peer accepts and closes", false,
       [](QelClient& c, const std::string& a, int p) { c.startConnectJustForIP(a, p); }},
      {"dynamic-DNS address, peer accepts and closes", false,
       [](QelClient& c, const std::string& a, int p) { c.startJustDDNSIP(a, p); }},
      {"LAN TCP, peer accepts and closes", false,
       [](QelClient& c, const std::string& a, int p) { c.startConnectJustForLanTCP(a, p); }},
      {"address device, refused port", true,
       [](QelClient& c, const std::string& a, int p) { c.startConnectJustForIP(a, p); }},
      {"LAN TCP, refused port", true,
       [](QelClient& c, const std::string& a, int p) { c.startConnectJustForLanTCP(a, p); }},
  };
  constexpr int kRetries = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    DroppingPeer peer(false);
    const uint16_t port = c.refused ? refusedPort() : peer.port();
    Owner owner;
    {
      auto clientOwned = onClock<QelClient>(clock);
      QelClient& client = *clientOwned;
      QelClient::Limits limits;
      limits.reopen = {100ms, 400ms, kRetries, 0.5};
      client.setLimits(limits);
      client.setQelClientdelegate(&owner);
      c.start(client, "127.0.0.1", port);
      ASSERT_TRUE(owner.waitFor([&] { return owner.dropsLocked() >= 1; }));
      // Each reopen waits its pause on virtual time (at least half its ceiling).
      for (int drop = 2; drop <= kRetries + 1; ++drop) {
        const auto took = advanceUntilDrops(clock, owner, drop);
        ASSERT_TRUE(took) << "drop " << drop;
        EXPECT_GE(*took, std::min<Duration>(400ms, 100ms * (1 << (drop - 2))) / 2) << "drop " << drop;
        if (!c.refused) {
          EXPECT_EQ(peer.accepted(), drop);
        }
      }
      ASSERT_TRUE(owner.waitFor([&] { return owner.errorCountLocked() > 0; }));
      EXPECT_EQ(owner.errors(), std::vector<std::string>{"PingErr 1005"});
      EXPECT_EQ(owner.drops(), kRetries + 1);
      if (!c.refused) {
        EXPECT_EQ(peer.accepted(), kRetries + 1);
        EXPECT_EQ(owner.connects(), kRetries + 1);
      }
      EXPECT_FALSE(client.hasConnection());
      EXPECT_FALSE(client.needRecon());
      // Given up: more time brings no further attempt.
      clock.advance(10s);
      client.stopConnect();
      client.setQelClientdelegate(nullptr);
    }
    EXPECT_EQ(owner.drops(), kRetries + 1);
  }
}

TEST_F(QelClientRetry, APathThatDeliveredBytesStartsItsPausesAfresh) {
  ManualClock clock;
  DroppingPeer peer(true);
  Owner owner;
  auto clientOwned = onClock<QelClient>(clock);
  QelClient& client = *clientOwned;
  QelClient::Limits limits;
  limits.reopen = {100ms, 400ms, 2, 0.5};
  client.setLimits(limits);
  client.setQelClientdelegate(&owner);
  client.startConnectJustForIP("127.0.0.1", peer.port());
  // Twice the bound of reopens, each after bytes arrived: still reopening, nothing reported.
  for (int drop = 1; drop <= 5; ++drop) ASSERT_TRUE(advanceUntilDrops(clock, owner, drop)) << "drop " << drop;
  EXPECT_TRUE(owner.errors().empty());
  EXPECT_GE(peer.accepted(), 5);
  client.stopConnect();
  client.setQelClientdelegate(nullptr);
}

}  // namespace
