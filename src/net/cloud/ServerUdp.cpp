/*
 * Turns a device id and a server address into an open UDP socket plus the address to use with it.
 * Both public starts go through run() and differ only in whether this side sends punches. The
 * waits of a run share receive(), each with a filter that decides which datagrams count at that
 * step. fail() closes the socket and reports the failure; on success the socket stays open and
 * goes to the delegate.
 */
#include "net/cloud/ServerUdp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "base/utilities/NETStatusObj.h"
#include "net/cloud/QCMessages.h"
#include "net/sct/SocketUtil.h"
#include "platform/Log.h"

namespace samblor {
namespace {

// Yields 1023 to 65534. The lock is needed because runs on different threads share the one
// generator.
uint16_t randomPort() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<uint16_t>(1023 + generator() % 64512);
}

bool isDottedIPv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The device id a message carries right after its header.
bool carriesId(const uint8_t* data, int length, const QCDeviceId& id) {
  // The length is checked first so that the comparison cannot read past the datagram.
  if (length < static_cast<int>(kQCHeaderSize + sizeof(QCDeviceId))) return false;
  return std::memcmp(data + kQCHeaderSize, &id, sizeof(QCDeviceId)) == 0;
}

uint16_t messageType(const uint8_t* data, int length) {
  // 0 stands for a datagram too short to have a type.
  if (length < static_cast<int>(kQCHeaderSize)) return 0;
  return readRecord<QCMessageHeader>(data, static_cast<size_t>(length)).msgType.get();
}

// Slice of a wait between two abort checks.
constexpr int kSliceMs = 100;

}  // namespace

// The length must cover the header and the whole fixed record before either is read. Ports come
// out in host order, and addresses as text, which run() compares and sends to directly.
std::optional<ServerUdp::TermAddress> ServerUdp::readTermAddress(const uint8_t* data, size_t length) {
  if (!data || length < kQCHeaderSize + sizeof(QelCUdpGetTermAddrRes)) return std::nullopt;
  if (readRecord<QCMessageHeader>(data, length).msgType.get() != kQCExternalAddrResponse) return std::nullopt;
  const auto r = readRecord<QelCUdpGetTermAddrRes>(data + kQCHeaderSize, length - kQCHeaderSize);
  TermAddress t;
  t.selfAddress = r.selfAddress.str();
  t.peerAddress = r.peerAddress.str();
  t.innerAddress = r.innerAddress.str();
  t.selfPort = r.selfPort.get();
  t.peerPort = r.peerPort.get();
  t.innerPort = r.innerPort.get();
  if (!isDottedIPv4(t.selfAddress) || !isDottedIPv4(t.peerAddress)) return std::nullopt;
  // The LAN address is only used when it is given a port.
  if (t.innerPort != 0 && !isDottedIPv4(t.innerAddress)) return std::nullopt;
  return t;
}

int ServerUdp::startHole(const std::string& deviceId, const std::string& serverAddr, uint16_t serverPort) {
  return run(deviceId, serverAddr, serverPort, true);
}

int ServerUdp::startHole2(const std::string& deviceId, const std::string& serverAddr, uint16_t serverPort) {
  return run(deviceId, serverAddr, serverPort, false);
}

// A null fd means that no socket was opened yet. The delegate is loaded once, so the test and the
// call use the same pointer even if another thread clears it in between.
int ServerUdp::fail(int* fd) {
  if (fd && *fd > 0) SockClose(fd);
  if (HoleDelegate* d = delegate_) d->didHole(false, 0, std::nullopt, 0, false);
  return 0;
}

int ServerUdp::receive(int fd, std::string& fromIP, uint16_t& fromPort, uint8_t* buffer, int size, int ms,
                       const Filter& take) {
  // One absolute deadline covers all slices, so dropped datagrams use up the wait instead of
  // extending it.
  const uint64_t deadline = ClockGetMonotonicUs() + static_cast<uint64_t>(std::max(ms, 0)) * 1000;
  while (!aborted()) {
    const uint64_t now = ClockGetMonotonicUs();
    if (now >= deadline) return 0;
    // Rounds up to whole milliseconds: 400 µs left becomes 1 ms, where rounding down would give a
    // zero timeout. The cap of 100 ms bounds how long an abort goes unnoticed.
    const int slice = static_cast<int>(std::min<uint64_t>((deadline - now + 999) / 1000, kSliceMs));
    char address[kSockAddrTextSize] = {0};
    uint16_t port = 0;
    // A timeout and a receive error are treated alike: the loop goes round until the deadline or
    // an abort.
    const int n = UdpRecvFromTimeOut(fd, address, &port, buffer, size, slice);
    if (n > 0) {
      const std::string sender(address, strnlen(address, sizeof address));
      if (take && !take(sender, port, buffer, n)) {
        SLOG_WARN("hole punching: datagram from %s:%u dropped", sender.c_str(), port);
        continue;
      }
      fromIP = sender;
      fromPort = port;
      return n;
    }
  }
  return 0;
}

int ServerUdp::run(const std::string& deviceId, const std::string& serverAddr, uint16_t serverPort, bool punch) {
  // 1, 2: the network and the server's address.
  char serverIP[kSockAddrTextSize] = {0};
  if (!NETStatusObj::sharedInstance().isHaveNet() ||
      GetDomainnameInfo(serverAddr.c_str(), serverPort, serverIP, nullptr) != 1) {
    SLOG_PROC("IP有错-1-1");
    return fail(nullptr);
  }
  std::string peerIP = serverIP;
  uint16_t peerPort = serverPort;

  // 3: the device id on the wire.
  const auto id = makeQCDeviceId(deviceId);
  if (!id) {
    SLOG_PROC("Failed to transfer nsstring to bytes !");
    return 0;
  }

  // 4: a socket on a random port, one more try on another.
  int fd = UdpOpenAndBind(randomPort());
  if (fd == 0) {
    SLOG_PROC("udp端口被占,再随机一次");
    fd = UdpOpenAndBind(randomPort());
  }
  if (fd == 0) {
    SLOG_PROC("udpsocket生成失败");
    return fail(nullptr);
  }

  uint8_t buffer[1024];
  std::string fromIP;
  uint16_t fromPort = 0;

  // 5, 6: the address exchange.
  const auto request = QCMessages::externalAddressRequest(*id);
  const std::string server = serverIP;
  // The server answers for this device; another type from it ends the run as before.
  const Filter fromServer = [&](const std::string& ip, uint16_t port, const uint8_t* data, int length) {
    // An address answer for another device is dropped and the wait goes on. Any other type from
    // the server is let through and then fails in readTermAddress.
    if (ip != server || port != serverPort) return false;
    return messageType(data, length) != kQCExternalAddrResponse || carriesId(data, length, *id);
  };
  int n = 0;
  for (int attempt = 0; attempt < limits_.addressRequests && n <= 0; ++attempt) {
    if (aborted()) return fail(&fd);
    int sent = UdpSendTo(fd, peerIP.c_str(), peerPort, request.data(), static_cast<int>(request.size()));
    // Repeats only while the send reports 0 bytes; a negative result goes straight on to the wait,
    // and the next attempt sends again.
    for (int i = 0; sent == 0 && i < limits_.zeroSendRetries; ++i)
      sent = UdpSendTo(fd, peerIP.c_str(), peerPort, request.data(), static_cast<int>(request.size()));
    n = receive(fd, fromIP, fromPort, buffer, sizeof buffer, limits_.addressWaitMs, fromServer);
  }
  if (n <= 0) {
    SLOG_PROC("udpserver没有回复");
    return fail(&fd);
  }
  peerIP = fromIP;
  peerPort = fromPort;

  // 7: the first datagram must be the address answer.
  const auto term = readTermAddress(buffer, static_cast<size_t>(n));
  if (!term) {
    SLOG_PROC("address exchange answer of type 0x%04x is not usable", messageType(buffer, n));
    return fail(&fd);
  }

  // 8: both behind the same translation: the device's LAN address, no punching.
  if (term->selfAddress == term->peerAddress) {
    // Port 0 means that the answer named no LAN address to use, and punching is not tried instead.
    if (term->innerPort == 0) return fail(&fd);
    if (HoleDelegate* d = delegate_) d->didHole(true, fd, term->innerAddress, term->innerPort, true);
    return 1;
  }

  // 9: punches towards the device's external address.
  SLOG_PROC("开始外网打洞");
  if (punch) {
    // Outgoing datagrams make an address translation on this side let the device's packets back
    // in. Their results are ignored, since the device's own punch is what decides success.
    const auto p = QCMessages::punch(*id);
    for (int i = 0; i < limits_.punchCount; ++i)
      UdpSendTo(fd, term->peerAddress.c_str(), term->peerPort, p.data(), static_cast<int>(p.size()));
  }

  // 10: ask the server to have the device punch back.
  const auto relay = QCMessages::punchRelayRequest(*id, term->peerAddress, term->peerPort, term->selfAddress,
                                                   term->selfPort);
  if (relay.empty()) return fail(&fd);
  auto sendRelay = [&] {
    return UdpSendTo(fd, peerIP.c_str(), peerPort, relay.data(), static_cast<int>(relay.size()));
  };
  // The second call runs only when the first sent nothing, so a request that went out is not
  // doubled here.
  if (sendRelay() < 1 && sendRelay() < 1) {
    SLOG_PROC("没发出去");
    return fail(&fd);
  }

  // 11, 12: up to two datagrams, each given two waits: the server's, or the device's punch.
  const Filter serverOrPunch = [&](const std::string& ip, uint16_t port, const uint8_t* data, int length) {
    // The punch's source port is not compared: a translation may use another port towards this
    // phone than the one the server saw.
    if (ip == server && port == serverPort && messageType(data, length) != kQCPunch) return true;
    return ip == term->peerAddress && messageType(data, length) == kQCPunch && carriesId(data, length, *id);
  };
  // A server datagram uses up one round and leaves the other for the punch. Server answer, then
  // punch succeeds; two server datagrams fail. With the default 5 s wait, two rounds of two waits
  // take at most about 20 s.
  for (int round = 0; round < 2; ++round) {
    n = receive(fd, fromIP, fromPort, buffer, sizeof buffer, limits_.punchWaitMs, serverOrPunch);
    if (n <= 0) {
      // Checked before the resend so that a stopped run does not ask the server for another punch.
      if (aborted()) return fail(&fd);
      sendRelay();
      SLOG_PROC("第二次接收===dvcID=%s==", id->str().c_str());
      n = receive(fd, fromIP, fromPort, buffer, sizeof buffer, limits_.punchWaitMs, serverOrPunch);
    }
    if (n <= 0) {
      SLOG_PROC("udpserver没有回复");
      return fail(&fd);
    }
    // Only a server datagram gets past this point into the second round, so sendRelay keeps
    // addressing the server.
    peerIP = fromIP;
    peerPort = fromPort;
    if (messageType(buffer, n) == kQCPunch) {
      // 13: the device's external address, and the port its punch came from.
      if (HoleDelegate* d = delegate_) d->didHole(true, fd, term->peerAddress, fromPort, false);
      return 1;
    }
  }
  SLOG_PROC("外网打洞不成功,dvcid = %s", id->str().c_str());
  return fail(&fd);
}

}  // namespace samblor
