#pragma once
// Where a device can be reached, and whether it answers:
//  - the device-server look-up asks the look-up service (TCP, RC4-enciphered request and answer)
//    which cloud server handles a cloud-id device, and stores it as the device's serverIP;
//  - the dynamic-DNS look-up asks up to three dynamic-DNS services for the address and port of
//    a device known by its dynamic-DNS name;
//  - the online probe opens a TCP connection to an address device and marks it online or not.
// Hosts, ports and the look-up key are settings ("lookupHost", "lookupPort", "lookupKey",
// "ddnsServices"); none of them is ever logged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Device.h"
#include "platform/AsyncSocket.h"
#include "platform/Error.h"
#include "platform/HttpClient.h"
#include "platform/SerialQueue.h"

struct sockaddr_in;

namespace samblor {

// A small resolver.
class GetAddrObj {
 public:
  // The dotted text of the host's first IPv4 address, or none (the reason is kept in lastError).
  std::optional<std::string> getaddr(const std::string& host, uint16_t port);
  // The dotted host and port of an IPv4 socket address of at least 16 bytes.
  static bool getHost(std::string& host, uint16_t& port, const std::vector<uint8_t>& address);
  static std::string hostFromSockaddr4(const sockaddr_in& address);
  static Error gaiError(int code);
  const std::optional<Error>& lastError() const { return lastError_; }

 private:
  std::optional<Error> lastError_;
};

// Time-outs and attempts of the device-server look-up; tests shorten them.
struct DeviceLookupLimits {
  int connectTimeoutMs = 4000;
  int connectAttempts = 5;
  int sendTimeoutMs = 5000;
  int receiveTimeoutMs = 8000;
  // Polled between the steps and during every wait; true ends the look-up (no link).
  std::function<bool()> stop;
};

// The device-server look-up: request, answer and the blocking exchange.
class DeviceServerLookup {
 public:
  using Limits = DeviceLookupLimits;
  // Where the service is; from the settings by default.
  struct Service {
    std::string host;
    uint16_t port = 0;
    std::string key;
    static Service fromSettings();
  };

  enum class Outcome {
    Found,       // serverIP = address
    NoAddress,   // the record had no address field: serverIP none
    Malformed,   // empty or malformed answer: serverIP unchanged
    NoLink,      // no connection, nothing sent or nothing received: serverIP none
    NoCloudId,   // the device has no cloud id: nothing asked
  };
  struct Answer {
    Outcome outcome = Outcome::Malformed;
    std::string deviceId;
    std::string address;
    int port = 0;
  };

  // u32 total length (12 + id length), then the enciphered block: u16 3, u16 0, u16 id length
  // + 2, u16 1, the id. Empty for an empty id, one longer than 32 bytes or an empty key.
  static std::vector<uint8_t> buildRequest(std::string_view cloudId, std::string_view key);
  // How many bytes a complete answer takes, once its length word has arrived (0 before).
  static size_t answerSize(const uint8_t* data, size_t length);
  // Deciphers an answer and takes its first record.
  static Answer parseAnswer(const uint8_t* data, size_t length, std::string_view key);

  // A TCP descriptor to the service, or 0 after all attempts failed.
  static int connectServer(const std::string& address, uint16_t port, const Limits& limits = {});
  // The whole exchange for one cloud id (blocking).
  static Answer query(const std::string& cloudId, const Service& service, const Limits& limits = {});

  static constexpr size_t kMaxAnswer = 4 + 65535;
};

// The dynamic-DNS answer: "address:port", with anything from the first "\r\n\r\n" on ignored.
struct DdnsAnswer {
  enum class Shape { Ok, BadAddressOrPort, Malformed };
  Shape shape = Shape::Malformed;
  std::string address;
  uint32_t port = 0;
  static DdnsAnswer parse(std::string_view body);
};

// A host name or dotted address that can be handed to a connect.
bool isPlausibleHost(std::string_view host);

// The look-ups of one device record, with the record's look-up counter and probe socket. The
// probe socket's events arrive on `probeQueue` (the main queue in the app).
class DeviceLookup : private AsyncSocketDelegate {
 public:
  explicit DeviceLookup(std::shared_ptr<Device> device, DispatchQueue& probeQueue = mainQueue());
  ~DeviceLookup() override;
  DeviceLookup(const DeviceLookup&) = delete;
  DeviceLookup& operator=(const DeviceLookup&) = delete;

  // The device-server look-up (blocking; never on the main thread).
  void queryServer();
  // queryServer while the counter is at most 2, adding 1 first: three look-ups at most.
  void queryServer1();
  // The online probe: direct for an address device, after the dynamic-DNS look-up for a
  // dynamic-DNS device. Returns at once.
  void goforgetisOnline();
  void startPreConnection() {}

  int lookupCounter() const { return counter_; }
  std::shared_ptr<Device> device() const { return device_; }
  // Tests shorten the exchange.
  void setLimits(const DeviceServerLookup::Limits& limits) { limits_ = limits; }
  const DeviceServerLookup::Limits& limits() const { return limits_; }

  static constexpr Duration kProbeTimeout = std::chrono::seconds(15);
  static constexpr const char* kDdnsPath = "phonelogin.aspx?name=";

 private:
  void socketDidConnectToHost(AsyncSocket& socket, const std::string& host, uint16_t port) override;
  void socketDidDisconnect(AsyncSocket& socket, const std::optional<Error>& error) override;
  void probe(const std::string& host, uint32_t port);
  void askDdns(size_t index, std::vector<std::string> services, std::string name);

  std::shared_ptr<Device> device_;
  DispatchQueue& probeQueue_;
  DeviceServerLookup::Limits limits_;
  std::atomic<int> counter_{0};
  std::mutex probeMutex_;
  std::unique_ptr<AsyncSocket> probeSocket_;
  std::unique_ptr<SerialQueue> ddnsQueue_;
  std::mutex requestMutex_;
  std::optional<HttpRequestId> request_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace samblor
