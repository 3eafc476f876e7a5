// Camera Wi-Fi setting over the LAN: the discovery answers it follows (and those it must not),
// the two packets it sends, the 32-byte limit, and the failures it reports without a camera.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/utilities/NETStatusObj.h"
#include "device/controller/SettingControl.h"
#include "platform/Settings.h"

using namespace samblor;

namespace {

// Builds one discovery answer. Words go in low byte first; the id takes bytes 4 to 35 and the
// address bytes 40 to 71. The length word and the real size are separate arguments, so a case can
// make them disagree. Whatever lies past `size` is dropped, which is how the short answers are
// made.
std::vector<uint8_t> answer(const std::string& id, uint16_t port36, uint16_t port38, const std::string& address,
                            uint16_t length = 68, size_t size = 72) {
  std::vector<uint8_t> a(size, 0);
  auto put16 = [&](size_t off, uint16_t v) {
    if (off + 2 > a.size()) return;
    a[off] = v & 0xFF;
    a[off + 1] = v >> 8;
  };
  put16(0, 0xA008);
  put16(2, length);
  // The 32-byte bound keeps a long id out of the port at 36. An id of exactly 32 bytes leaves no
  // zero behind it.
  for (size_t i = 0; i < id.size() && 4 + i < a.size() && i < 32; ++i) a[4 + i] = static_cast<uint8_t>(id[i]);
  put16(36, port36);
  put16(38, port38);
  for (size_t i = 0; i < address.size() && 40 + i < a.size() && i < 32; ++i)
    a[40 + i] = static_cast<uint8_t>(address[i]);
  return a;
}

// A UDP socket on a loopback address with an ephemeral port.
struct Udp {
  int fd = -1;
  uint16_t port = 0;
  // Port 0 in the bind lets the kernel pick a free port, and getsockname reads it back. `port` is
  // kept in host order, as answer() and the discovery setting take it.
  explicit Udp(const char* address = "127.0.0.1") {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~Udp() { close(fd); }
  // One datagram within `ms`, with its sender; empty when none came.
  std::vector<uint8_t> receive(int ms, sockaddr_in* from = nullptr) const {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both give an empty vector, and so does a datagram of zero bytes
    // below.
    if (poll(&p, 1, ms) <= 0) return {};
    std::vector<uint8_t> buffer(2048);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n <= 0) return {};
    if (from) *from = sa;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }
};

// Plays the LAN: answers every probe with the given datagrams, counts the probes.
class FakeLan {
 public:
  // Points the discovery at this socket through the shared settings, so it must exist before the
  // search starts. The thread starts last, once the members it reads are built.
  explicit FakeLan(std::vector<std::vector<uint8_t>> replies) : replies_(std::move(replies)) {
    Settings::shared().set("lanDiscoveryGroup", "127.0.0.1");
    Settings::shared().set("lanDiscoveryPort", udp_.port);
    thread_ = std::thread([this] {
      while (running_) {
        sockaddr_in from{};
        // The 50 ms wait bounds how long the loop takes to see that running_ went false.
        const auto probe = udp_.receive(50, &from);
        // A timeout comes back empty and fails the size check, so the two bytes are not read from
        // an empty vector.
        if (probe.size() != 36 || probe[0] != 0x07 || probe[1] != 0xA0) continue;
        ++probes_;
        for (const auto& r : replies_)
          sendto(udp_.fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
      }
    });
  }
  ~FakeLan() {
    // The flag must fall before the join or the join would never return. Joining here also ends
    // the thread while the socket and replies it uses are still alive.
    running_ = false;
    thread_.join();
  }
  int probes() const { return probes_; }

 private:
  Udp udp_;
  std::vector<std::vector<uint8_t>> replies_;
  std::atomic<bool> running_{true};
  std::atomic<int> probes_{0};
  std::thread thread_;
};

// Turns each delegate call into a short text, so a test can compare the whole list of reports at
// once. The mutex is needed because the search runs on a different thread from the test.
struct Recorder : SettingDelegate {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> calls;
  void wifididConfig(bool success) override { add(success ? "answer yes" : "answer no"); }
  void wifiSettingDidFail(SettingFailure f) override { add(std::string("failed ") + settingFailureKey(f)); }
  void add(std::string s) {
    std::lock_guard l(m);
    calls.push_back(std::move(s));
    cv.notify_all();
  }
  std::vector<std::string> waitForOne() {
    std::unique_lock l(m);
    // The predicate also covers a report that came before the wait began. After 30 seconds without
    // one the list is returned empty, and the caller's comparison fails.
    cv.wait_for(l, std::chrono::seconds(30), [&] { return !calls.empty(); });
    return calls;
  }
};

}  // namespace

TEST(WifiLanAnswer, ReadsOnlyWholeAnswersThatNameTheirSender) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string source;
    bool accepted;
    uint16_t port;
  };
  // The port at 36 wins unless it is 0 or 0xFFFF; then the one at 38 counts, and with neither the
  // answer is refused. The normal length word 68 is the 72 bytes less the first four.
  const std::vector<Case> cases = {
      {"port at 36", answer("CAM1", 7000, 6000, "127.0.0.1"), "127.0.0.1", true, 7000},
      {"port 0 at 36 takes 38", answer("CAM1", 0, 6000, "127.0.0.1"), "127.0.0.1", true, 6000},
      {"port 0xFFFF at 36 takes 38", answer("CAM1", 0xFFFF, 6000, "127.0.0.1"), "127.0.0.1", true, 6000},
      {"no port at all", answer("CAM1", 0, 0, "127.0.0.1"), "127.0.0.1", false, 0},
      {"one byte short", answer("CAM1", 7000, 0, "127.0.0.1", 68, 71), "127.0.0.1", false, 0},
      {"cut after the id", answer("CAM1", 7000, 0, "127.0.0.1", 68, 36), "127.0.0.1", false, 0},
      {"length word too small", answer("CAM1", 7000, 0, "127.0.0.1", 30), "127.0.0.1", false, 0},
      {"names another host", answer("CAM1", 7000, 0, "127.0.0.2"), "127.0.0.1", false, 0},
      {"names no host", answer("CAM1", 7000, 0, ""), "127.0.0.1", false, 0},
      {"no device id", answer("", 7000, 0, "127.0.0.1"), "127.0.0.1", false, 0},
      {"a probe, not an answer", std::vector<uint8_t>(72, 0), "127.0.0.1", false, 0},
      {"longer than 72 bytes", answer("CAM1", 7000, 0, "127.0.0.1", 68, 100), "127.0.0.1", true, 7000},
  };
  for (const auto& c : cases) {
    // The source stands for the address the datagram came from, which the address inside the
    // answer has to match.
    auto a = readWifiLanAnswer(c.bytes.data(), c.bytes.size(), c.source);
    EXPECT_EQ(a.has_value(), c.accepted) << c.what;
    if (a && c.accepted) {
      EXPECT_EQ(a->port, c.port) << c.what;
      EXPECT_EQ(a->deviceId, "CAM1") << c.what;
      EXPECT_EQ(a->address, c.source) << c.what;
    }
  }
  // A 32-byte id without terminator is read whole, never past its field.
  const std::string id32(32, 'X');
  // Port 7000 is 0x1B58, so the byte right after the id is 0x58, another 'X'. Reading past the
  // field would give a longer id and fail the comparison.
  auto full = answer(id32, 7000, 0, "127.0.0.1");
  auto a = readWifiLanAnswer(full.data(), full.size(), "127.0.0.1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->deviceId, id32);
}

TEST(WifiSettingPackets, RequestAndHeartbeatBytes) {
  const auto req = SettingControl::buildRequestMsg("Home", "Home", "pass word");
  // The first word is big-endian and counts what follows it: 0x70 is 112, and 112 + 4 = 116. The
  // 0x68 at byte 10 is 104, the bytes after the 12-byte head: three texts of 32 and a tail of 8.
  ASSERT_EQ(req.size(), 116u);
  const std::vector<uint8_t> head = {0x00, 0x00, 0x00, 0x70, 0x01, 0x00, 0x00, 0x00, 0xB3, 0x01, 0x68, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(req.begin(), req.begin() + 12), head);
  EXPECT_EQ(std::vector<uint8_t>(req.begin() + 12, req.begin() + 44), std::vector<uint8_t>(req.begin() + 44, req.begin() + 76));
  // Ten bytes cover the nine characters and the zero after them, so the space must survive and the
  // text must end there.
  EXPECT_EQ(std::memcmp(req.data() + 76, "pass word\0", 10), 0);
  const std::vector<uint8_t> tail = {3, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(req.end() - 8, req.end()), tail);
  // The same two lengths in a 16-byte packet: 0x0C is 16 - 4, and the 4 at byte 10 is 16 - 12.
  const std::vector<uint8_t> beat = {0x00, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0x31, 0x00, 0x04, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(SettingControl::buildHeartbeatRequest(), beat);
}

TEST(WifiSettingTexts, ThirtyTwoBytesFitAndNoMore) {
  struct Case {
    std::string text;
    bool fits;
  };
  const std::string e = "\xC3\xA9";  // two bytes
  // Sixteen two-byte characters fill the 32 bytes exactly. One more letter makes only 17
  // characters but 33 bytes, so a limit counted in characters would wrongly accept it.
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += e;
  const std::vector<Case> cases = {
      {"", true},
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {sixteen, true},
      {sixteen + "a", false},  // would be cut in the middle of nothing, but still too long
      {std::string(31, 'a') + e, false},  // a cut at 32 would split the last character
  };
  for (const auto& c : cases) EXPECT_EQ(wifiTextFits(c.text), c.fits) << c.text.size();
}

class WifiSettingSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The status object is shared by the whole process, so it is reset before and after each test
    // to keep one test's network state out of the next.
    NETStatusObj::sharedInstance().reset();
    NETStatusObj::sharedInstance().setIsWIFI(true);  // joined to the camera's hotspot
  }
  void TearDown() override { NETStatusObj::sharedInstance().reset(); }

  // The delegate is set before the search starts and cleared only after the join, so the search
  // never runs without its recorder. The result is the list as it stood at the first report.
  std::vector<std::string> run(SettingControl& s, Recorder& r) {
    s.setDelegate(&r);
    std::thread t([&] { s.LanSearchAndConnect(); });
    auto calls = r.waitForOne();
    t.join();
    s.setDelegate(nullptr);
    return calls;
  }
};

TEST_F(WifiSettingSearch, RefusesTextsOverThirtyTwoBytesBeforeAnyProbe) {
  FakeLan lan({});
  struct Case {
    std::string gid, ssid, pwd;
  };
  // An empty network name or an empty camera id is refused with the same key as a text of 33
  // bytes.
  const std::vector<Case> cases = {
      {"CAM1", std::string(33, 's'), "pw"},
      {"CAM1", "Home", std::string(33, 'p')},
      {"CAM1", "", "pw"},
      {"", "Home", "pw"},
  };
  for (const auto& c : cases) {
    SettingControl s;
    s.setGid(c.gid);
    s.setSsid(c.ssid);
    s.setPwd(c.pwd);
    Recorder r;
    EXPECT_EQ(run(s, r), std::vector<std::string>{"failed WIFI_TEXT_LONG"}) << c.ssid << "/" << c.pwd;
  }
  // One FakeLan spans all four cases, so this single count covers them together.
  EXPECT_EQ(lan.probes(), 0);
}

TEST_F(WifiSettingSearch, UntrustedAnswersAreNotFollowedAndTheSearchReportsNotFound) {
  // Every answer below could lure the password somewhere: only a listener on 127.0.0.2 would see it.
  Udp lure("127.0.0.2");
  FakeLan lan({
      answer("CAM1", lure.port, 0, "127.0.0.2"),              // names a host other than its sender
      answer("CAM1", lure.port, 0, "127.0.0.1", 68, 60),      // short
      answer("OTHER", lure.port, 0, "127.0.0.1"),             // another camera
      answer("CAM10", lure.port, 0, "127.0.0.1"),             // an id that only starts with the picked one
  });
  SettingControl s;
  s.setSearchTime(std::chrono::milliseconds(1500));
  s.setGid("CAM1");
  s.setSsid("Home");
  s.setPwd("secret");
  Recorder r;
  EXPECT_EQ(run(s, r), std::vector<std::string>{"failed WIFI_NOT_FOUND"});
  // Shows that the search did probe, so "not found" comes from turning the answers down.
  EXPECT_GT(lan.probes(), 0);
  EXPECT_TRUE(lure.receive(200).empty());
  EXPECT_FALSE(NETStatusObj::sharedInstance().isHaveNet());
}

TEST_F(WifiSettingSearch, WithoutAnyNetworkTheFlagStaysOffAndNoNetworkIsReported) {
  // Undoes the hotspot state from SetUp. The answer below is a valid one for the picked camera,
  // which leaves the missing network as the reason for the failure.
  NETStatusObj::sharedInstance().reset();
  Udp camera;
  FakeLan lan({answer("CAM1", camera.port, 0, "127.0.0.1")});
  SettingControl s;
  s.setGid("CAM1");
  s.setSsid("Home");
  s.setPwd("secret");
  Recorder r;
  EXPECT_EQ(run(s, r), std::vector<std::string>{"failed WIFI_NO_NET"});
  EXPECT_FALSE(NETStatusObj::sharedInstance().isHaveNet());
  EXPECT_TRUE(camera.receive(200).empty());
}

TEST_F(WifiSettingSearch, CloseDuringTheSearchReportsNothing) {
  FakeLan lan({});
  SettingControl s;
  s.setGid("CAM1");
  s.setSsid("Home");
  Recorder r;
  s.setDelegate(&r);
  // The search needs its own thread so that this one can wait for the first probe and close while
  // the search is under way.
  std::thread t([&] { s.LanSearchAndConnect(); });
  while (lan.probes() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The join after it returns only if close() ends the search.
  s.close();
  t.join();
  s.setDelegate(nullptr);
  EXPECT_TRUE(r.calls.empty());
}
