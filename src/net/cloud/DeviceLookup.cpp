/*
 * Finds out where a device can be reached and whether it answers. One path asks the look-up
 * service over a blocking TCP exchange, with an RC4-coded request and answer, and stores the
 * resulting server address in the device. The other probes the device with a plain TCP connect,
 * first asking the dynamic-DNS services in turn when the device is known by name. The probe and
 * the HTTP replies finish later on their own queues, so the request handle and the probe socket
 * each have a mutex, and the destructor shuts both down in a fixed order.
 */
#include "net/cloud/DeviceLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/utilities/UrlEncode.h"
#include "base/utilities/Base64_Rc4.h"
#include "base/utilities/SplitText.h"
#include "net/sct/SocketUtil.h"
#include "platform/Log.h"
#include "net/cloud/CloudSettings.h"

namespace samblor {
namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before the shift; a top byte of 0x80 or more shifted by 24 as
// an int would run into the sign bit. Assembling by hand also makes the result independent of the
// host's byte order.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

bool isPlausibleHost(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

// ---- GetAddrObj

std::optional<std::string> GetAddrObj::getaddr(const std::string& host, uint16_t port) {
  // Cleared first, so that an empty result with no error means the name resolved but had no IPv4
  // address.
  lastError_.reset();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result);
  if (rc != 0) {
    lastError_ = gaiError(rc);
    return std::nullopt;
  }
  std::optional<std::string> dotted;
  for (addrinfo* ai = result; ai && !dotted; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;  // IPv6 results are ignored
    // The first IPv4 entry ends the loop. Its text is copied out before the list is freed.
    dotted = hostFromSockaddr4(*reinterpret_cast<const sockaddr_in*>(ai->ai_addr));
  }
  freeaddrinfo(result);
  return dotted;
}

bool GetAddrObj::getHost(std::string& host, uint16_t& port, const std::vector<uint8_t>& address) {
  if (address.size() < sizeof(sockaddr_in)) return false;
  sockaddr_in sa{};
  // Copied rather than cast, since the byte vector promises no alignment for a sockaddr_in. On a
  // false return host and port keep their old values.
  std::memcpy(&sa, address.data(), sizeof sa);
  if (sa.sin_family != AF_INET) return false;
  host = hostFromSockaddr4(sa);
  port = ntohs(sa.sin_port);
  return true;
}

std::string GetAddrObj::hostFromSockaddr4(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {0};
  if (!inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return {};
  return text;
}

// getaddrinfo has its own error numbers, so the text comes from gai_strerror and not from
// strerror.
Error GetAddrObj::gaiError(int code) { return Error("kCFStreamErrorDomainNetDB", code, gai_strerror(code)); }

// ---- device-server look-up

DeviceServerLookup::Service DeviceServerLookup::Service::fromSettings() {
  return Service{CloudSettings::lookupHost(), CloudSettings::lookupPort(), CloudSettings::lookupKey()};
}

// Lays out a plain 4-byte length followed by an encrypted block of four 16-bit fields and the id,
// all little-endian. An empty result means the id is empty or longer than 32 bytes, or the key is
// empty.
std::vector<uint8_t> DeviceServerLookup::buildRequest(std::string_view cloudId, std::string_view key) {
  if (cloudId.empty() || cloudId.size() > 32 || key.empty()) return {};
  std::vector<uint8_t> block;
  put16(block, 3);
  put16(block, 0);
  // This field counts the id plus 2, the same form parseAnswer undoes: an id of 10 bytes gives 12.
  put16(block, static_cast<uint16_t>(cloudId.size() + 2));
  put16(block, 1);
  block.insert(block.end(), cloudId.begin(), cloudId.end());
  Base64_Rc4::rc4(key, block.data(), block.size());  // a fresh key schedule for each message
  std::vector<uint8_t> message;
  // The length counts its own four bytes: for an id of 10 it is 22, made of 4 for itself, 8 for
  // the fields and 10 for the id. It stays outside the encryption.
  put32(message, static_cast<uint32_t>(12 + cloudId.size()));
  message.insert(message.end(), block.begin(), block.end());
  return message;
}

// Returns 0 while the length prefix is incomplete, which the receive loop takes as "size not known
// yet". The declared length is capped, so a wild value cannot make the buffer grow beyond
// kMaxAnswer.
size_t DeviceServerLookup::answerSize(const uint8_t* data, size_t length) {
  if (!data || length < 4) return 0;
  return 4 + std::min<size_t>(le32(data), kMaxAnswer - 4);
}

// Decrypts the block and reads the first '|' record as id:address:port. The result stays Malformed
// until a check further down proves more, so each early return reports that.
DeviceServerLookup::Answer DeviceServerLookup::parseAnswer(const uint8_t* data, size_t length, std::string_view key) {
  Answer answer;  // Malformed unless shown otherwise
  if (!data || length < 4 || key.empty()) return answer;
  const uint32_t declared = le32(data);
  if (declared == 0) return answer;
  const size_t n = std::min<size_t>(declared, length - 4);  // at most what arrived
  std::vector<uint8_t> block(data + 4, data + 4 + n);
  Base64_Rc4::rc4(key, block.data(), block.size());
  if (block.size() < 8) return answer;
  const uint16_t field = le16(block.data() + 4);
  if (field < 2) return answer;
  const size_t textLength = field - 2u;
  if (textLength == 0 || 8 + textLength > block.size()) return answer;
  std::string_view text(reinterpret_cast<const char*>(block.data()) + 8, textLength);
  text = text.substr(0, text.find('\0'));
  const std::string_view record = splitView(text, '|')[0];
  if (record.empty()) return answer;
  const auto fields = splitView(record, ':');
  answer.deviceId = std::string(fields[0].substr(0, 32));
  if (fields.size() < 2 || fields[1].empty()) {
    // An id without an address is a valid answer, kept apart from Malformed because queryServer
    // then clears the stored address instead of keeping it.
    answer.outcome = Outcome::NoAddress;
    return answer;
  }
  if (!isPlausibleHost(fields[1])) return answer;
  answer.address = std::string(fields[1]);
  answer.port = fields.size() > 2 ? std::atoi(std::string(fields[2].substr(0, 8)).c_str()) : 0;
  SLOG_DEBUG("deviceid==%s,ip=%s,port=%d", answer.deviceId.c_str(), answer.address.c_str(), answer.port);
  answer.outcome = Outcome::Found;
  return answer;
}

// Tries up to connectAttempts times and asks for a stop before each one. 0 stands for no
// connection, whether stopped or out of attempts.
int DeviceServerLookup::connectServer(const std::string& address, uint16_t port, const Limits& limits) {
  for (int attempt = 0; attempt < limits.connectAttempts; ++attempt) {
    if (limits.stop && limits.stop()) return 0;
    if (attempt > 0) SLOG_INFO("服务器连接不上333");
    const int fd = TcpOpenConnectTimeOut(address.c_str(), port, limits.connectTimeoutMs);
    if (fd > 0) return fd;
    SLOG_INFO("Failed to connect to the look-up service!, error: %s", std::strerror(errno));
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return 0;
}

// Blocks the calling thread through resolving, connecting, sending and receiving. The stop
// callback is consulted between these steps and between receive slices.
DeviceServerLookup::Answer DeviceServerLookup::query(const std::string& cloudId, const Service& service,
                                                     const Limits& limits) {
  Answer answer;
  if (cloudId.empty()) {
    answer.outcome = Outcome::NoCloudId;
    return answer;
  }
  const auto request = buildRequest(cloudId, service.key);
  if (request.empty()) {
    SLOG_ERROR("device-server look-up: no request for this device (bad cloud id or no key)");
    return answer;  // Malformed: nothing asked, serverIP unchanged
  }
  // From here until an answer is parsed, any early return reports NoLink; before this line it
  // would have been Malformed.
  answer.outcome = Outcome::NoLink;
  GetAddrObj resolver;
  const auto address = service.port ? resolver.getaddr(service.host, service.port) : std::nullopt;
  const int fd0 = address ? connectServer(*address, service.port, limits) : 0;
  if (fd0 <= 0) {
    SLOG_INFO("lbs连不上");
    return answer;
  }
  int fd = fd0;
  const auto stopped = [&] { return limits.stop && limits.stop(); };
  constexpr uint64_t kSliceMs = 100;  // longest wait between two stop checks

  // The whole request within the send time-out (a small request: one call sends all of it).
  size_t sent = 0;
  if (!stopped()) {
    const int size = static_cast<int>(request.size());
    if (TcpSendTimeOut(fd, request.data(), size, limits.sendTimeoutMs) == size) sent = request.size();
  }
  if (sent < request.size()) {
    SockClose(&fd);
    return answer;
  }
  SLOG_INFO("发到数据");

  // The answer may come in pieces: read until its declared length is in, within the time-out.
  std::vector<uint8_t> buffer(1024);
  size_t have = 0;
  // One deadline covers the whole answer, so a peer that sends single bytes cannot prolong the
  // wait.
  const uint64_t receiveDeadline = ClockGetMonotonicUs() + static_cast<uint64_t>(limits.receiveTimeoutMs) * 1000;
  while (!stopped()) {
    const uint64_t now = ClockGetMonotonicUs();
    if (now >= receiveDeadline) break;
    // Once the prefix is in, this is the full size. A declared length of 1500 gives 1504, if the
    // cap allows it, and the 1024-byte buffer grows while keeping what has arrived.
    const size_t need = answerSize(buffer.data(), have);
    if (need && have >= need) break;
    if (need > buffer.size()) buffer.resize(need);
    if (have == buffer.size()) break;
    // The remaining time is rounded up, so 250 µs left becomes a wait of 1 ms and not 0. The slice
    // limit keeps a stop request from waiting for the full time-out.
    const int n = TcpRecvTimeOut(fd, buffer.data() + have, static_cast<int>(buffer.size() - have),
                                 static_cast<int>(std::min<uint64_t>((receiveDeadline - now + 999) / 1000, kSliceMs)));
    if (n == 0) break;  // closed
    if (n > 0) have += static_cast<size_t>(n);
  }
  if (have == 0 || stopped()) {
    SLOG_INFO("没收到数据");
    SockClose(&fd);
    return answer;
  }
  // Also reached when the peer closed early or time ran out with some bytes in; parseAnswer
  // decides whether they suffice.
  answer = parseAnswer(buffer.data(), have, service.key);
  SockClose(&fd);
  return answer;
}

// ---- dynamic-DNS answer

DdnsAnswer DdnsAnswer::parse(std::string_view body) {
  DdnsAnswer answer;
  // Whatever follows the first blank line is dropped before the split, so colons there do not
  // count.
  const size_t end = body.find("\r\n\r\n");
  if (end != std::string_view::npos) body = body.substr(0, end);
  const auto parts = splitView(body, ':');
  // Exactly one colon is required; an IPv6 address therefore ends up as Malformed.
  if (parts.size() != 2) return answer;  // Malformed
  answer.shape = Shape::BadAddressOrPort;
  const std::string_view address = trim(parts[0]);
  const std::string_view portText = trim(parts[1]);
  if (!isPlausibleHost(address) || portText.empty() || portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); }))
    return answer;
  // At most five digits get this far, so the conversion cannot overflow; 99999 is the largest
  // value left for the range check.
  const long port = std::strtol(std::string(portText).c_str(), nullptr, 10);
  if (port <= 0 || port > 65535) return answer;
  answer.shape = Shape::Ok;
  answer.address = std::string(address);
  answer.port = static_cast<uint32_t>(port);
  return answer;
}

// ---- DeviceLookup

DeviceLookup::DeviceLookup(std::shared_ptr<Device> device, DispatchQueue& probeQueue)
    : device_(std::move(device)), probeQueue_(probeQueue), ddnsQueue_(std::make_unique<SerialQueue>("ddns")) {}

// The request is cancelled first; then the flag is cleared on the reply queue itself, so a reply
// being handled finishes and one queued behind it does nothing.
DeviceLookup::~DeviceLookup() {
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (request_) HttpClient::shared().cancel(*request_);
  }
  ddnsQueue_->sync([this] { *alive_ = false; });
  ddnsQueue_.reset();
  std::unique_ptr<AsyncSocket> socket;
  {
    std::lock_guard<std::mutex> lock(probeMutex_);
    // Taken out under the lock but detached outside it: a probe event may itself need probeMutex_,
    // and waiting for that event with the lock held would deadlock.
    socket = std::move(probeSocket_);
  }
  if (socket) socket->setDelegate(nullptr);  // waits for a probe event in progress
}

void DeviceLookup::queryServer() {
  if (!device_) return;
  const std::string udid = device_->udid();
  if (udid.empty()) return;
  // Blocks for the whole exchange, so the calling thread must be one that can wait.
  const auto answer = DeviceServerLookup::query(udid, DeviceServerLookup::Service::fromSettings(), limits_);
  switch (answer.outcome) {
    case DeviceServerLookup::Outcome::Found: device_->setServerIP(answer.address); break;
    case DeviceServerLookup::Outcome::NoAddress:
    case DeviceServerLookup::Outcome::NoLink: device_->setServerIP(std::nullopt); break;
    case DeviceServerLookup::Outcome::Malformed:
    // Nothing was learned about the device, so the address stored earlier stays.
    case DeviceServerLookup::Outcome::NoCloudId: break;
  }
}

void DeviceLookup::queryServer1() {
  int current = counter_.load();
  while (current <= 2) {
    // Claims one of the limited runs atomically, so concurrent callers cannot share one. From a
    // counter of 0, three calls get through and later ones return at once; a failed exchange
    // reloads current and the limit is tested again.
    if (counter_.compare_exchange_weak(current, current + 1)) {
      queryServer();
      return;
    }
  }
}

// Only starts the check; the online status is set later by the probe's events. A device of another
// connection type, or of type 2 without a name, keeps its present status.
void DeviceLookup::goforgetisOnline() {
  if (!device_) return;
  switch (device_->deviceConType()) {
    case 1: probe(device_->address(), device_->mediaPort()); break;
    case 2: {
      const std::string name = device_->ddnsid().value_or("");
      if (name.empty()) {
        SLOG_INFO("get ip error");
        return;
      }
      askDdns(0, CloudSettings::ddnsServices(), name);
      break;
    }
    default: break;
  }
}

void DeviceLookup::probe(const std::string& host, uint32_t port) {
  std::lock_guard<std::mutex> lock(probeMutex_);
  if (!probeSocket_) probeSocket_ = std::make_unique<AsyncSocket>(static_cast<AsyncSocketDelegate*>(this), probeQueue_);
  if (!probeSocket_->isDisconnected()) return;  // a probe is under way
  // The port is checked at full width before the cast, since 65616 would otherwise become 80. If
  // no connect can start there will be no event, so the device is marked offline here.
  if (port == 0 || port > 65535 || !probeSocket_->connectToHost(host, static_cast<uint16_t>(port), kProbeTimeout))
    device_->setIsOnLine(false);
}

// Asks one service and, from its reply handler, the next one. Running out of services ends the
// search without touching the device's online status.
void DeviceLookup::askDdns(size_t index, std::vector<std::string> services, std::string name) {
  if (index >= services.size()) {
    SLOG_INFO("get ip error");
    return;
  }
  std::string base = services[index];
  if (base.empty() || base.back() != '/') base.push_back('/');
  HttpRequest request;
  request.url = base + kDdnsPath + urlEncode(name);
  request.timeout = std::chrono::milliseconds(15000);
  // Held across the send and the storing of its handle, so the destructor never sees a request
  // that was sent but not yet recorded.
  std::lock_guard<std::mutex> lock(requestMutex_);
  request_ = HttpClient::shared().send(
      std::move(request), *ddnsQueue_,
      [this, alive = alive_, index, services = std::move(services), name = std::move(name)](const HttpResponse& reply) {
        if (!*alive) return;
        const bool failed = !reply.ok() || reply.status < 200 || reply.status >= 300 || reply.body.empty();
        // Only a failed transfer, a status outside 200 to 299 or an empty body moves on to the
        // next service; an answer that arrives but cannot be used ends the search.
        if (failed) return askDdns(index + 1, services, name);
        const auto answer = DdnsAnswer::parse(reply.body);
        switch (answer.shape) {
          case DdnsAnswer::Shape::Ok:
            device_->setAddress(answer.address);
            device_->setMediaPort(answer.port);
            probe(answer.address, answer.port);
            break;
          case DdnsAnswer::Shape::BadAddressOrPort: SLOG_INFO("get error ip and port"); break;
          case DdnsAnswer::Shape::Malformed: SLOG_INFO("get ip error"); break;
        }
      });
}

void DeviceLookup::socketDidConnectToHost(AsyncSocket&, const std::string&, uint16_t) {
  device_->setIsOnLine(true);
  // The next probe makes a new socket; this one goes now (we are inside its own event).
  std::unique_ptr<AsyncSocket> done;
  {
    std::lock_guard<std::mutex> lock(probeMutex_);
    // Moved into a variable that outlives the lock's scope, so the socket is destroyed after
    // probeMutex_ is released.
    done = std::move(probeSocket_);
  }
}

void DeviceLookup::socketDidDisconnect(AsyncSocket&, const std::optional<Error>& error) {
  // A disconnect without an error says nothing about reachability and leaves the status alone. The
  // socket is kept, and the next probe uses it again.
  if (error) device_->setIsOnLine(false);
}

}  // namespace samblor
