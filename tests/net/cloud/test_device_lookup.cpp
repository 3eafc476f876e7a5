// Device-server look-up, dynamic-DNS answers and the online probe, against peers on loopback
// written here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/cloud/CloudSettings.h"
#include "net/cloud/DeviceLookup.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "support/Loopback.h"

using namespace samblor;
using Bytes = std::vector<uint8_t>;

namespace {

// Both sides use this key: answer() enciphers with it and the tests hand it to the look-up. The
// log check further down also searches for it.
const std::string kKey = "devlook-3fa9c07d1e2b45";

// The test's own RC4, checked against a published test vector below.
Bytes rc4(const std::string& key, Bytes data) {
  // The state is built anew on each call, so a block has to be processed in one piece. RC4 is its
  // own inverse, which is why this function both enciphers answers and deciphers requests.
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    // The key repeats over the 256 steps and must not be empty, as its size is the divisor. The
    // cast keeps characters above 127 from being added as negative numbers.
    j = (j + s[i] + static_cast<uint8_t>(key[i % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  for (size_t n = 0, i = 0, j = 0; n < data.size(); ++n) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    data[n] ^= s[(s[i] + s[j]) & 255];
  }
  return data;
}

Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes concat(Bytes a, const Bytes& b) {
  a.reserve(a.size() + b.size());
  for (uint8_t x : b) a.push_back(x);
  return a;
}

// An answer as the look-up service writes it: u32 length, then the enciphered block whose u16 at
// offset 4 is the text length + 2 and whose text starts at offset 8.
Bytes answer(const std::string& text, std::optional<uint16_t> lengthField = std::nullopt,
             std::optional<uint32_t> declared = std::nullopt) {
  const uint16_t field = lengthField.value_or(static_cast<uint16_t>(text.size() + 2));
  Bytes block(8 + text.size(), 0);
  block[0] = 4;
  block[4] = static_cast<uint8_t>(field);
  block[5] = static_cast<uint8_t>(field >> 8);
  block[6] = 1;
  for (size_t i = 0; i < text.size(); ++i) block[8 + i] = static_cast<uint8_t>(text[i]);
  block = rc4(kKey, block);
  // The length word stays unenciphered and counts only the block, not its own four bytes. Requests
  // differ: their length word includes itself.
  return concat(le32(declared.value_or(static_cast<uint32_t>(block.size()))), block);
}

using samblor::test::Listener;

// A TCP peer on loopback: each accepted connection is handed to `serve` on the peer's thread.
struct Peer {
  Listener listener;
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::function<void(int)> serve;
  std::thread thread;
  explicit Peer(std::function<void(int)> handler) : serve(std::move(handler)) {
    thread = std::thread([this] {
      while (!stop) {
        // The 20 ms limit lets the loop look at `stop` regularly. A plain blocking accept would
        // keep the destructor waiting in join() until someone connected.
        pollfd p{listener.fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int c = accept(listener.fd, nullptr, nullptr);
        if (c < 0) continue;
        // Counted before the handler runs, so a test can see the connection while it is still
        // being served.
        ++accepted;
        // Connections are served one at a time and closed here, so a handler must not close the
        // descriptor itself. The destructor also has to wait for a handler that is still running.
        serve(c);
        close(c);
      }
    });
  }
  uint16_t port() const { return listener.port; }
  ~Peer() {
    // Has to be set before join(), or the loop would not end.
    stop = true;
    thread.join();
  }
};

Bytes readRequest(int fd) {
  Bytes got;
  uint8_t buffer[256];
  // The size test comes first, so got[0] is read only once four bytes are there. Just the low byte
  // of the length word is used, which covers messages up to 255 bytes; the largest look-up request
  // is 44.
  while (got.size() < 4 || got.size() < static_cast<size_t>(got[0])) {  // the length word counts the whole message
    pollfd p{fd, POLLIN, 0};
    // After two seconds of silence, whatever has arrived is returned. The result can be short or
    // empty, so callers that index into it must check its size.
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// A one-reply HTTP peer.
struct HttpPeer {
  std::mutex mutex;
  std::vector<std::string> requestLines;
  std::string status = "200 OK";
  std::string body;
  // Declared last on purpose: its thread uses the members above, so they must exist before it
  // starts, and being destroyed first it joins that thread while they are still alive.
  Peer peer{[this](int c) { answer(c); }};
  void answer(int c) {
    std::string request;
    char buffer[1024];
    // A request may arrive in several reads; the blank line marks the end of its headers. On a
    // timeout or a closed connection the handler returns without recording or answering anything.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return;
      ssize_t n = read(c, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mutex);
      requestLines.push_back(request.substr(0, request.find("\r\n")));
      // An empty body is sent as a valid reply with Content-Length 0, which the dynamic-DNS tests
      // use as a failed service.
      reply = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body;
    }
    (void)!write(c, reply.data(), reply.size());
  }
  size_t requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return requestLines.size();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(peer.port()); }
};

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so the
// destructor removes it before the members go away. The mutex is there because lines may come from
// other threads, such as a probe queue.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
  LogCapture() {
    setLogSink([this](LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    });
  }
  ~LogCapture() { setLogSink({}); }
  size_t count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    // Adds 0 or 1 per line, so a line that contains the text twice still counts once.
    for (const auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
};

// Shortens only the timeouts. connectAttempts keeps its default of 5, which the test with the
// missing server relies on.
DeviceServerLookup::Limits quick() {
  DeviceServerLookup::Limits limits;
  limits.connectTimeoutMs = 300;
  limits.sendTimeoutMs = 300;
  limits.receiveTimeoutMs = 300;
  return limits;
}

// Polls for about five seconds at most, 500 times 10 ms, and checks once more after the last
// sleep. It returns as soon as the condition holds, so a passing test does not wait out the limit.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace

TEST(CloudSettingsTest, ShippedDefaultsAndPortRange) {
  // Compared with the file itself and not with copied values, so editing settings.json does not
  // break the test.
  std::ifstream file(std::string(SAMBLOR_SOURCE_DIR) + "/resources/settings.json");
  const auto shipped = nlohmann::json::parse(file);
  EXPECT_EQ(CloudSettings::primaryCloudHost(), shipped["primaryCloudHost"].get<std::string>());
  EXPECT_EQ(CloudSettings::secondaryCloudHost(), shipped["secondaryCloudHost"].get<std::string>());
  EXPECT_EQ(CloudSettings::cloudServerPort(), shipped["cloudServerPort"].get<int>());
  EXPECT_EQ(CloudSettings::cloudUdpPort(), shipped["cloudUdpPort"].get<int>());
  EXPECT_EQ(CloudSettings::lookupHost(), shipped["lookupHost"].get<std::string>());
  EXPECT_EQ(CloudSettings::lookupPort(), shipped["lookupPort"].get<int>());
  EXPECT_EQ(CloudSettings::lookupKey(), shipped["lookupKey"].get<std::string>());
  EXPECT_EQ(CloudSettings::ddnsServices(), shipped["ddnsServices"].get<std::vector<std::string>>());
  EXPECT_EQ(CloudSettings::lanDiscoveryGroup(), shipped["lanDiscoveryGroup"].get<std::string>());
  EXPECT_EQ(CloudSettings::lanBroadcastAddress(), shipped["lanBroadcastAddress"].get<std::string>());
  EXPECT_EQ(CloudSettings::lanDiscoveryPort(), shipped["lanDiscoveryPort"].get<int>());
  // Settings::shared() is one object for the whole process, so the value is kept here and put back
  // at the end for the tests that follow.
  const auto saved = Settings::shared().integer("cloudUdpPort");
  Settings::shared().set("cloudUdpPort", 70000);  // not a port: the protocol's own number
  EXPECT_EQ(CloudSettings::cloudUdpPort(), 28678);
  Settings::shared().set("cloudUdpPort", saved);
}

TEST(DeviceServerLookupWire, RequestIsRc4Enciphered) {
  // The test's cipher against the published vector for key "Key".
  EXPECT_EQ(rc4("Key", Bytes{'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'}),
            (Bytes{0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}));
  const std::string id = "SAMB0123456789";
  // The id has 14 characters, so byte 4 holds 16. The whole request is 4 + 8 + 14 = 26 bytes, the
  // number written in its length word.
  const Bytes plain = concat({3, 0, 0, 0, static_cast<uint8_t>(id.size() + 2), 0, 1, 0}, Bytes(id.begin(), id.end()));
  const Bytes expected = concat(le32(static_cast<uint32_t>(12 + id.size())), rc4(kKey, plain));
  EXPECT_EQ(DeviceServerLookup::buildRequest(id, kKey), expected);
  // 32 characters is the longest id accepted, giving 4 + 8 + 32 = 44 bytes. One more yields an
  // empty request, not a shortened id.
  EXPECT_EQ(DeviceServerLookup::buildRequest(std::string(32, 'Z'), kKey).size(), 44u);
  EXPECT_TRUE(DeviceServerLookup::buildRequest(std::string(33, 'Z'), kKey).empty());
  EXPECT_TRUE(DeviceServerLookup::buildRequest("", kKey).empty());
  EXPECT_TRUE(DeviceServerLookup::buildRequest(id, "").empty());  // no key configured: nothing is sent
}

TEST(DeviceServerLookupWire, AnswersAreParsedWithBounds) {
  using O = DeviceServerLookup::Outcome;
  Bytes twoRecords = answer("A1:10.0.0.5:28622|B2:10.0.0.6:28622");
  struct Case {
    const char* name;
    Bytes bytes;
    // NoAddress means the text could be read but names no address; Malformed means the block or
    // the address in it was refused. Both leave the address empty and the port 0. A declared
    // length larger than what arrived is no error by itself: the bytes present are used.
    O outcome;
    std::string address;
    int port;
  } cases[] = {
      {"two records: the first wins", twoRecords, O::Found, "10.0.0.5", 28622},
      {"host name", answer("A1:cloud-2.example:28622"), O::Found, "cloud-2.example", 28622},
      {"no address field", answer("A1"), O::NoAddress, "", 0},
      {"empty address field", answer("A1::28622"), O::NoAddress, "", 0},
      {"empty text", answer(""), O::Malformed, "", 0},
      {"length 0", answer("A1:10.0.0.5:1", std::nullopt, 0u), O::Malformed, "", 0},
      {"text longer than the block", answer("A1:10.0.0.5:1", 200), O::Malformed, "", 0},
      {"text length field below 2", answer("A1:10.0.0.5:1", 1), O::Malformed, "", 0},
      {"address that is not a host", answer("A1:10.0.0.5;reboot:1"), O::Malformed, "", 0},
      {"declared length past what arrived", answer("A1:10.0.0.7:2", std::nullopt, 5000u), O::Found, "10.0.0.7", 2},
      {"three bytes", Bytes{1, 0, 0}, O::Malformed, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = DeviceServerLookup::parseAnswer(c.bytes.data(), c.bytes.size(), kKey);
    EXPECT_EQ(a.outcome, c.outcome);
    EXPECT_EQ(a.address, c.address);
    EXPECT_EQ(a.port, c.port);
  }
  const auto first = DeviceServerLookup::parseAnswer(twoRecords.data(), twoRecords.size(), kKey);
  EXPECT_EQ(first.deviceId, "A1");
  // Only the declared bytes are deciphered: what follows is not part of the answer.
  Bytes withTail = answer("A1:10.0.0.5:28622");
  // The tail is added after enciphering and lies outside the declared length. The text is 17
  // characters, so the block is 25 bytes and the answer 29 of the 31 passed in, which is what
  // answerSize returns.
  withTail = concat(withTail, {'|', 'X'});
  EXPECT_EQ(DeviceServerLookup::parseAnswer(withTail.data(), withTail.size(), kKey).address, "10.0.0.5");
  EXPECT_EQ(DeviceServerLookup::answerSize(withTail.data(), withTail.size()), withTail.size() - 2);
}

TEST(DeviceServerLookupExchange, LimitsAreThePartsByDefault) {
  const DeviceServerLookup::Limits limits;
  EXPECT_EQ(limits.connectTimeoutMs, 4000);
  EXPECT_EQ(limits.connectAttempts, 5);
  EXPECT_EQ(limits.sendTimeoutMs, 5000);
  EXPECT_EQ(limits.receiveTimeoutMs, 8000);
}

TEST(DeviceServerLookupExchange, AnswerSplitAcrossReads) {
  std::string seenId;
  Peer server([&](int c) {
    Bytes request = readRequest(c);
    // Twelve bytes are the length word and the block head. With fewer, begin() + 8 below would lie
    // past the end of the block.
    if (request.size() < 12) return;
    Bytes block = rc4(kKey, Bytes(request.begin() + 4, request.end()));  // past the length word
    seenId.assign(block.begin() + 8, block.end());
    Bytes reply = answer("CAM1:10.0.0.5:28622|CAM2:10.0.0.6:28622");
    (void)!write(c, reply.data(), 3);  // inside the length word
    // The pauses make it likely that the client receives the pieces in separate reads. The second
    // piece completes the length word and ends inside the block, at byte 13.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (void)!write(c, reply.data() + 3, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (void)!write(c, reply.data() + 13, reply.size() - 13);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  const DeviceServerLookup::Service service{"127.0.0.1", server.port(), kKey};
  DeviceServerLookup::Limits limits;
  // Well above the 60 ms of pauses in the handler, so a slow machine does not turn the split
  // answer into a timeout.
  limits.receiveTimeoutMs = 3000;
  const auto a = DeviceServerLookup::query("CAM1", service, limits);
  EXPECT_EQ(a.outcome, DeviceServerLookup::Outcome::Found);
  EXPECT_EQ(a.address, "10.0.0.5");
  EXPECT_EQ(a.deviceId, "CAM1");
  EXPECT_EQ(seenId, "CAM1");
}

TEST(DeviceServerLookupExchange, SilentClosingAndMissingServers) {
  LogCapture log;
  {
    Peer silent([](int c) {
      readRequest(c);
      // Longer than the 300 ms receive timeout of quick(), so the client gives up while the
      // connection is still open. The next block covers a peer that closes instead.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    });
    const auto a = DeviceServerLookup::query("CAM1", {"127.0.0.1", silent.port(), kKey}, quick());
    EXPECT_EQ(a.outcome, DeviceServerLookup::Outcome::NoLink);
    EXPECT_EQ(log.count("没收到数据"), 1u);
  }
  {
    Peer closing([](int c) { readRequest(c); });
    const auto a = DeviceServerLookup::query("CAM1", {"127.0.0.1", closing.port(), kKey}, quick());
    EXPECT_EQ(a.outcome, DeviceServerLookup::Outcome::NoLink);
  }
  {
    uint16_t port;
    {
      // The listener obtains a free port and releases it at the end of the scope, which leaves a
      // port number that nobody is listening on.
      Listener gone;
      port = gone.port;
    }
    const auto a = DeviceServerLookup::query("CAM1", {"127.0.0.1", port, kKey}, quick());
    EXPECT_EQ(a.outcome, DeviceServerLookup::Outcome::NoLink);
    EXPECT_EQ(log.count("Failed to connect to the look-up service"), 5u);  // five attempts
    // The five failed attempts show up as four lines with this text and one with the next.
    EXPECT_EQ(log.count("服务器连接不上333"), 4u);
    EXPECT_EQ(log.count("lbs连不上"), 1u);
  }
  // Nothing logged names the service or its key.
  EXPECT_EQ(log.count(kKey), 0u);
  EXPECT_EQ(log.count("127.0.0.1"), 0u);
}

TEST(DeviceLookupRecord, ServerIPFollowsTheOutcome) {
  // Atomic because the test changes it while the peer's thread reads it. In mode 2 the handler
  // writes nothing and Peer closes the connection.
  std::atomic<int> mode{0};  // 0 answer, 1 malformed, 2 close
  Peer server([&](int c) {
    readRequest(c);
    Bytes reply = mode == 0 ? answer("CAM1:10.0.0.5:28622") : answer("");
    if (mode != 2) (void)!write(c, reply.data(), reply.size());
  });
  auto& settings = Settings::shared();
  // queryServer takes no service argument, so the peer is made known through the shared settings.
  settings.set("lookupHost", "127.0.0.1");
  settings.set("lookupPort", server.port());
  settings.set("lookupKey", kKey);

  auto device = std::make_shared<Device>();
  DeviceLookup lookup(device);
  lookup.setLimits(quick());

  lookup.queryServer();  // no cloud id: nothing asked
  EXPECT_EQ(server.accepted, 0);

  device->setUdid("CAM1");
  lookup.queryServer();
  EXPECT_EQ(device->serverIP(), std::optional<std::string>("10.0.0.5"));
  mode = 1;
  lookup.queryServer();  // malformed: unchanged
  EXPECT_EQ(device->serverIP(), std::optional<std::string>("10.0.0.5"));
  mode = 2;
  lookup.queryServer();  // nothing received: none
  EXPECT_EQ(device->serverIP(), std::nullopt);

  // At most three look-ups through the counter.
  mode = 0;
  // The earlier queries have already been accepted by this peer, so only the difference counts.
  // The fourth queryServer1 call opens no connection, although the three before it succeeded. The
  // counter ending at 3 also shows that plain queryServer calls do not raise it.
  const int before = server.accepted;
  for (int i = 0; i < 4; ++i) lookup.queryServer1();
  EXPECT_EQ(server.accepted - before, 3);
  EXPECT_EQ(lookup.lookupCounter(), 3);
  EXPECT_EQ(device->serverIP(), std::optional<std::string>("10.0.0.5"));
}

TEST(DdnsAnswers, ParsedOrRefused) {
  using S = DdnsAnswer::Shape;
  // Only the first line of the body counts: "more:text:here" after the line break would otherwise
  // add colons. That line must have exactly one colon, or it is Malformed. With one colon but an
  // unusable half, such as port 0 or 70000, it is BadAddressOrPort.
  struct Case {
    const char* body;
    S shape;
    std::string address;
    uint32_t port;
  } cases[] = {
      {"1.2.3.4:5000", S::Ok, "1.2.3.4", 5000},
      {"1.2.3.4:5000\r\n\r\nmore:text:here", S::Ok, "1.2.3.4", 5000},
      {"cam.example:8000\r\n", S::Ok, "cam.example", 8000},
      {"1.2.3.4:0", S::BadAddressOrPort, "", 0},
      {":5000", S::BadAddressOrPort, "", 0},
      {"1.2.3.4:", S::BadAddressOrPort, "", 0},
      {"1.2.3.4:abc", S::BadAddressOrPort, "", 0},
      {"1.2.3.4:70000", S::BadAddressOrPort, "", 0},
      {"1.2.3.4:-5", S::BadAddressOrPort, "", 0},
      {"1.2.3.4 /x:5000", S::BadAddressOrPort, "", 0},
      {"garbage", S::Malformed, "", 0},
      {"a:b:c", S::Malformed, "", 0},
      {"", S::Malformed, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto a = DdnsAnswer::parse(c.body);
    EXPECT_EQ(a.shape, c.shape);
    EXPECT_EQ(a.address, c.address);
    EXPECT_EQ(a.port, c.port);
  }
}

TEST(DeviceLookupProbe, AddressDeviceProbesAfreshEachTime) {
  // The handler does nothing, so the connection is accepted and closed at once. Being able to
  // connect is enough for the device to count as online.
  Peer device([](int) {});
  SerialQueue probeQueue("probe");
  auto record = std::make_shared<Device>();
  record->setDeviceConType(1);
  record->setAddress("127.0.0.1");
  record->setMediaPort(device.port());
  DeviceLookup lookup(record, probeQueue);
  lookup.goforgetisOnline();
  // The probe runs on probeQueue, so its result has to be waited for. The online state and the
  // accept count are set by different threads, hence both are in the condition.
  ASSERT_TRUE(eventually([&] { return record->isOnLine() && device.accepted == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lookup.goforgetisOnline();  // the first probe's socket was released: a new connection
  ASSERT_TRUE(eventually([&] { return device.accepted == 2; }));

  uint16_t closedPort;
  {
    Listener gone;
    closedPort = gone.port;
  }
  record->setMediaPort(closedPort);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lookup.goforgetisOnline();
  EXPECT_TRUE(eventually([&] { return !record->isOnLine(); }));

  // Set to true first, so that false afterwards must come from the call. It is checked without
  // waiting, because with port 0 the state changes before goforgetisOnline returns.
  record->setIsOnLine(true);
  record->setMediaPort(0);
  lookup.goforgetisOnline();  // no port: offline at once
  EXPECT_FALSE(record->isOnLine());
}

TEST(DeviceLookupProbe, DynamicDnsFallsThroughFailedServices) {
  LogCapture log;
  Peer camera([](int) {});
  uint16_t deadPort;
  {
    Listener gone;
    deadPort = gone.port;
  }
  HttpPeer empty;  // answers with an empty body
  HttpPeer good;
  good.body = "127.0.0.1:" + std::to_string(camera.port()) + "\r\n\r\nignored:tail";
  // The services are tried in this order: a refused connection, an empty body, then a usable
  // answer. The last URL ends in a slash to show that the request path does not get a second one.
  Settings::shared().set("ddnsServices", nlohmann::json::array({"http://127.0.0.1:" + std::to_string(deadPort),
                                                                 empty.url(), good.url() + "/"}));
  SerialQueue probeQueue("probe.ddns");
  auto record = std::make_shared<Device>();
  record->setDeviceConType(2);
  // The space and the ampersand have to be escaped as %20 and %26, otherwise the ampersand would
  // end the name parameter in the query.
  record->setDdnsid("my cam&1");
  DeviceLookup lookup(record, probeQueue);
  lookup.goforgetisOnline();
  ASSERT_TRUE(eventually([&] { return record->isOnLine(); }));
  // Address and port from the answer are stored in the record, and the camera peer behind them is
  // what makes the device online.
  EXPECT_EQ(record->address(), "127.0.0.1");
  EXPECT_EQ(record->mediaPort(), camera.port());
  EXPECT_EQ(empty.requests(), 1u);
  ASSERT_EQ(good.requests(), 1u);
  EXPECT_EQ(good.requestLines[0], "GET /phonelogin.aspx?name=my%20cam%261 HTTP/1.1");
  EXPECT_EQ(log.count("get ip error"), 0u);
}

TEST(DeviceLookupProbe, BadDynamicDnsAnswerStopsTheSearch) {
  LogCapture log;
  HttpPeer first, second;
  first.body = "1.2.3.4:0";
  // Well formed, so if the second service were asked after all, the record's address and port
  // would change and the checks below would fail.
  second.body = "127.0.0.1:9";
  Settings::shared().set("ddnsServices", nlohmann::json::array({first.url(), second.url()}));
  SerialQueue probeQueue("probe.bad");
  auto record = std::make_shared<Device>();
  record->setDeviceConType(2);
  record->setDdnsid("cam");
  record->setAddress("10.9.9.9");
  record->setMediaPort(1234);
  DeviceLookup lookup(record, probeQueue);
  lookup.goforgetisOnline();
  // The record does not change in this case, so the log line is the only sign that the probe has
  // got this far. The pause after it leaves time for an unwanted request to the second service to
  // show up.
  ASSERT_TRUE(eventually([&] { return log.count("get error ip and port") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(second.requests(), 0u);  // the remaining services are not asked
  EXPECT_EQ(record->address(), "10.9.9.9");
  EXPECT_EQ(record->mediaPort(), 1234u);

  // Every service failing: address, port and online state unchanged.
  first.status = "500 Internal Server Error";
  first.body = "oops";
  second.body = "";
  lookup.goforgetisOnline();
  ASSERT_TRUE(eventually([&] { return log.count("get ip error") == 1; }));
  EXPECT_EQ(record->address(), "10.9.9.9");
  EXPECT_FALSE(record->isOnLine());
}
