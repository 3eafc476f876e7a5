/*
 * Runs the HTTP client against small servers on the loopback address and the network monitor
 * against a scripted probe, so only the last test asks the kernel anything about routes. Each
 * server answers from its own thread, while replies and notifications are delivered through the
 * main queue. They therefore arrive only while a test is running that queue, which fetch() does
 * until its reply is in.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/HttpClient.h"
#include "platform/NetworkMonitor.h"

using namespace samblor;

namespace {

// A one-connection-at-a-time HTTP server on 127.0.0.1 that answers with a canned reply
// (or, when `silent`, reads the request and never answers).
class TinyServer {
 public:
  explicit TinyServer(std::string reply, bool silent = false) : reply_(std::move(reply)), silent_(silent) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero, so the kernel picks a free one and getsockname reads it back.
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyServer() {
    // Set first, so that serve() sees it once the shutdown has ended its accept. A silent
    // connection ends only when the client closes its side, and the join waits for that.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path = "/x") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string lastRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Read the head and, when there is one, the body announced by Content-Length.
      while (true) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        size_t head = req.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        size_t cl = req.find("Content-Length: ");
        // "Content-Length: " is 16 characters long and stoul stops at the line end. For the
        // 12-byte body {"ui":"abc"} the loop goes on until 12 bytes follow the blank line. The
        // match is case-sensitive.
        size_t want = cl == std::string::npos ? 0 : std::stoul(req.substr(cl + 16));
        if (req.size() >= head + 4 + want) break;
      }
      {
        // Recorded before the reply is written, so a test that has its reply can already read the
        // request.
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = req;
      }
      if (silent_) {
        while (!stop_ && read(c, buf, sizeof buf) > 0) {}
      } else {
        (void)!write(c, reply_.data(), reply_.size());
      }
      close(c);
    }
  }
  std::string reply_;
  bool silent_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string last_;
};

// Makes the asynchronous send look synchronous by running the main queue until the callback has
// stored a reply. After 20 seconds it records a test failure and returns a default response.
HttpResponse fetch(HttpRequest request) {
  std::optional<HttpResponse> result;
  HttpClient::shared().send(std::move(request), mainQueue(), [&](const HttpResponse& r) {
    EXPECT_TRUE(mainQueue().isCurrent());
    result = r;
  });
  EXPECT_TRUE(mainQueue().runUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
  return result.value_or(HttpResponse{});
}

}  // namespace

TEST(HttpClient, RepliesArriveOnTheCallersQueueWithStatusAndBody) {
  TinyServer ok("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"re\":\"x\"}\n");
  HttpRequest post;
  post.method = "POST";
  post.url = ok.url("/sign.php");
  post.body = "{\"ui\":\"abc\"}";
  HttpResponse r = fetch(post);
  ASSERT_TRUE(r.ok()) << r.error->describe();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"re\":\"x\"}\n");
  EXPECT_NE(ok.lastRequest().find("POST /sign.php"), std::string::npos);
  EXPECT_NE(ok.lastRequest().find("{\"ui\":\"abc\"}"), std::string::npos);

  // An HTTP error status is still a reply with its body.
  TinyServer failing("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\nConnection: close\r\n\r\noops");
  HttpRequest get;
  get.url = failing.url();
  r = fetch(get);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "oops");
}

TEST(HttpClient, TransportFailuresAndTimeOutsAreErrors) {
  uint16_t closedPort;
  {
    TinyServer gone("");
    closedPort = static_cast<uint16_t>(std::stoi(gone.url().substr(17)));
  }
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/x";
  HttpResponse r = fetch(refused);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->domain, "NSURLErrorDomain");
  EXPECT_EQ(r.error->code, HttpClient::kCannotConnect);

  TinyServer silent("", true);
  HttpRequest slow;
  slow.url = silent.url();
  slow.timeout = std::chrono::milliseconds(300);
  r = fetch(slow);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->code, HttpClient::kTimedOut);

  HttpRequest bad;
  bad.url = "file:///etc/passwd";  // only http and https are spoken
  r = fetch(bad);
  ASSERT_FALSE(r.ok());
}

TEST(HttpClient, CancelledRequestsNeverComplete) {
  TinyServer silent("", true);
  HttpRequest req;
  req.url = silent.url();
  req.timeout = std::chrono::milliseconds(500);
  bool called = false;
  auto id = HttpClient::shared().send(req, mainQueue(), [&](const HttpResponse&) { called = true; });
  HttpClient::shared().cancel(id);
  // A later request on the same client still completes, and the cancelled one stays silent.
  TinyServer ok("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  HttpRequest next;
  next.url = ok.url();
  EXPECT_EQ(fetch(next).status, 204);
  // Keeps the queue running for 700 ms, longer than the cancelled request's 500 ms limit, so that
  // a late time-out report would be noticed.
  mainQueue().runUntil([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_FALSE(called);
}

namespace {
class FakeProbe : public ReachabilityProbe {
 public:
  // The test changes this between polls; the numbers are the values of ReachabilityStatus, where 1
  // is ViaWiFi and 2 is ViaWWAN.
  std::atomic<int> status{0};
  std::atomic<bool> wifi{false};
  ReachabilityStatus statusForHost(const std::string&) override { return static_cast<ReachabilityStatus>(status.load()); }
  bool localWiFiUp() override { return wifi; }
};
}  // namespace

TEST(NetworkMonitor, NotifiesEachChangeOnce) {
  auto probe = std::make_shared<FakeProbe>();
  // With an hour between automatic polls, the changes seen come from the start and the explicit
  // poll() calls.
  NetworkMonitor monitor("example.invalid", probe, std::chrono::hours(1));
  std::vector<ReachabilityStatus> seen;
  monitor.startNotifier([&](ReachabilityStatus s) { seen.push_back(s); });
  ASSERT_TRUE(mainQueue().runUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], ReachabilityStatus::NotReachable);
  monitor.poll();  // no change: no notification
  probe->status = 2;
  monitor.poll();
  probe->status = 1;
  monitor.poll();
  ASSERT_TRUE(mainQueue().runUntil([&] { return seen.size() == 3; }));
  // Had the unchanged poll notified as well, NotReachable would stand here a second time.
  EXPECT_EQ(seen[1], ReachabilityStatus::ViaWWAN);
  EXPECT_EQ(seen[2], ReachabilityStatus::ViaWiFi);
}

TEST(NetworkMonitor, KernelProbeFindsLoopbackRouteWithoutSending) {
  KernelReachabilityProbe probe;
  // The loopback route counts as ViaWiFi, and an empty host name is simply not reachable.
  EXPECT_EQ(probe.statusForHost("127.0.0.1"), ReachabilityStatus::ViaWiFi);
  EXPECT_EQ(probe.statusForHost(""), ReachabilityStatus::NotReachable);
}
