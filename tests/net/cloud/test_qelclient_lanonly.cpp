// The cloud client's LAN-only SCT start: a failed open is reported to the owner and, unlike the
// plain LAN SCT start, never becomes a relay request to the cloud.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "CloudSim.h"
#include "base/utilities/NETStatusObj.h"
#include "net/cloud/QelClient.h"

using namespace samblor;
using samblor::test::CloudSim;

namespace {

struct Events : QelClientDelegate {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Error> error;
  void qelClientDidConnect(const std::string&, const std::string&) override {}
  void qelClientDidDisConnect(const std::string&, const Error& e) override {
    std::lock_guard l(m);
    error = e;
    cv.notify_all();
  }
  void qelClientDidstopparse(const std::string&) override {}
  void qelClientShouldRecon(const std::string&, const std::string&) override {}
  void qelClientDidRecDataLength(int, const std::string&, const std::string&) override {}
  void qelClientDidRecData(const std::vector<uint8_t>&, const std::string&, const std::string&) override {}
  void qelClientDidQueryStatus(const std::string&, bool) override {}
  std::optional<Error> wait() {
    std::unique_lock l(m);
    cv.wait_for(l, std::chrono::seconds(30), [&] { return error.has_value(); });
    return error;
  }
};

// A UDP port where nobody answers an SCT handshake.
struct DeadPort {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  uint16_t port = 0;
  DeadPort() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~DeadPort() { close(fd); }
};

}  // namespace

TEST(QelClientLanOnly, AFailedOpenIsReportedAndAsksTheCloudForNothing) {
  CloudSim sim(R"({"devices": [{"udid": "LANONLY"}, {"udid": "LANPLAIN"}]})");
  ASSERT_TRUE(sim.ready());
  NETStatusObj::sharedInstance().reset();
  NETStatusObj::sharedInstance().setIsHaveNet(true);  // the cloud could be reached
  NETStatusObj::sharedInstance().setIsWIFI(true);
  DeadPort dead;
  {
    Events events;
    QelClient client;
    client.setQelClientdelegate(&events);
    client.setDeviceUdid("LANONLY");
    client.startConnectLanOnly("127.0.0.1", dead.port);
    const auto e = events.wait();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain, QelClient::kP2PErr);
    EXPECT_EQ(e->code, 1002);
    client.stopConnect();
    client.setQelClientdelegate(nullptr);
  }
  {
    // The plain LAN start of the same kind falls back to a relay request: the contrast shows the
    // cloud would have heard one.
    Events events;
    QelClient client;
    client.setQelClientdelegate(&events);
    client.setDeviceUdid("LANPLAIN");
    client.startConnectJustForLan("127.0.0.1", dead.port);
    EXPECT_TRUE(sim.waitFor(CloudSim::request(0xA013, "LANPLAIN")));
    client.stopConnect();
    client.setQelClientdelegate(nullptr);
  }
  EXPECT_EQ(sim.count([](const nlohmann::json& e) { return e.value("udid", "") == "LANONLY"; }), 0u);
  NETStatusObj::sharedInstance().reset();
}
