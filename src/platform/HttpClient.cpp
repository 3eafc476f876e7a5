/*
 * Runs HTTP requests through a libcurl multi handle driven by one worker thread. send() queues a
 * Transfer under the mutex and wakes the worker, which moves it into its own active map, drives it
 * and passes the outcome to finish(), and that posts the completion to the caller's queue. The
 * mutex guards the incoming queue and the map of live cancel flags. The easy handles and the
 * active map stay on the worker, so they need no lock.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Log.h"

namespace samblor {
namespace {

// One request with its reply. libcurl holds raw pointers into this object (body, reply, error
// text), so it stays at one heap address behind a unique_ptr and must outlive its easy handle.
struct Transfer {
  HttpRequestId id = 0;
  HttpRequest request;
  DispatchQueue* replyQueue = nullptr;
  std::function<void(const HttpResponse&)> done;
  std::shared_ptr<std::atomic<bool>> cancelled;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpResponse response;
  char errorText[CURL_ERROR_SIZE] = {0};
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Bound a reply so a hostile server cannot exhaust memory.
  constexpr size_t kMaxBody = 32 * 1024 * 1024;
  // Returning fewer bytes than were offered makes libcurl abort with a write error, which
  // errorCodeFor() maps to kNetworkFailure.
  if (t->response.body.size() + size * count > kMaxBody) return 0;
  t->response.body.append(data, size * count);
  return size * count;
}

int errorCodeFor(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpClient::kTimedOut;
    case CURLE_COULDNT_CONNECT: return HttpClient::kCannotConnect;
    case CURLE_COULDNT_RESOLVE_HOST: return HttpClient::kCannotFindHost;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpClient::kBadURL;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return HttpClient::kSecureConnectionFailed;
    default: return HttpClient::kNetworkFailure;
  }
}

}  // namespace

struct HttpClient::Impl {
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  std::unordered_map<HttpRequestId, std::shared_ptr<std::atomic<bool>>> live;
  std::atomic<HttpRequestId> nextId{1};
  std::atomic<bool> stopping{false};
  CURLM* multi = nullptr;
  std::thread worker;

  Impl() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
    // Started last, because run() uses the multi handle straight away.
    worker = std::thread([this] { run(); });
  }

  ~Impl() {
    // The flag is set before the wakeup so that the worker sees it as soon as its poll returns.
    // The join comes before the cleanup because the worker still uses the multi handle while it
    // winds down. Transfers that are unfinished by then end without a completion.
    stopping = true;
    curl_multi_wakeup(multi);
    worker.join();
    curl_multi_cleanup(multi);
  }

  void start(std::unique_ptr<Transfer> t, std::unordered_map<CURL*, std::unique_ptr<Transfer>>& active) {
    CURL* easy = curl_easy_init();
    t->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, t->request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(t->request.timeout.count()));
    // Connecting gets at most 30 seconds of the total: a timeout of 60000 ms allows 30000 here,
    // one of 5000 ms allows 5000.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<int64_t>(t->request.timeout.count(), 30000)));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed; a 302 reaches the caller as an ordinary reply.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    if (t->request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      // libcurl does not copy the body, it reads from the request string held by the transfer. The
      // explicit size lets the body contain NUL bytes.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->request.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(t->request.body.size()));
    } else if (t->request.method != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t->request.method.c_str());
    }
    for (const auto& [name, value] : t->request.headers)
      t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    if (t->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
    curl_multi_add_handle(multi, easy);
    active.emplace(easy, std::move(t));
  }

  // Runs on the worker and takes ownership of the transfer. The status has to be read before the
  // easy handle is cleaned up, and the header list is freed after the handle that refers to it.
  void finish(std::unique_ptr<Transfer> t, CURLcode code) {
    curl_multi_remove_handle(multi, t->easy);
    if (code == CURLE_OK) {
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->response.status);
    } else {
      t->response.error = Error("NSURLErrorDomain", errorCodeFor(code),
                                t->errorText[0] ? t->errorText : curl_easy_strerror(code));
      // A failed transfer may already have received part of a body; an error is delivered without
      // it.
      t->response.body.clear();
    }
    curl_easy_cleanup(t->easy);
    curl_slist_free_all(t->headers);
    {
      std::lock_guard<std::mutex> lock(mutex);
      live.erase(t->id);
    }
    if (t->cancelled->load()) return;
    auto cancelled = t->cancelled;
    auto done = std::move(t->done);
    auto response = std::make_shared<HttpResponse>(std::move(t->response));
    t->replyQueue->async([cancelled, done = std::move(done), response] {
      if (!cancelled->load()) done(*response);
    });
  }

  void run() {
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    while (!stopping) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Taking the whole queue in one swap keeps the lock short: senders do not wait while
        // libcurl works.
        fresh.swap(incoming);
      }
      for (auto& t : fresh) start(std::move(t), active);
      int running = 0;
      curl_multi_perform(multi, &running);
      while (true) {
        int left = 0;
        CURLMsg* msg = curl_multi_info_read(multi, &left);
        if (!msg) break;
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        if (it == active.end()) continue;
        auto t = std::move(it->second);
        active.erase(it);
        // The message belongs to libcurl and is invalid once its handle is removed, so the result
        // is passed by value before finish() removes the handle.
        finish(std::move(t), msg->data.result);
      }
      // Drop cancelled transfers without waiting for them to end.
      for (auto it = active.begin(); it != active.end();) {
        if (it->second->cancelled->load()) {
          curl_multi_remove_handle(multi, it->first);
          curl_easy_cleanup(it->first);
          curl_slist_free_all(it->second->headers);
          it = active.erase(it);
        } else {
          ++it;
        }
      }
      // Sleeps until there is socket activity, a wakeup, or 200 ms have passed. A wakeup sent
      // before the poll begins is not lost, since libcurl then lets the next poll return at once.
      curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      curl_slist_free_all(t->headers);
    }
  }
};

HttpClient& HttpClient::shared() {
  static HttpClient* client = new HttpClient();  // lives as long as the process
  return *client;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

HttpRequestId HttpClient::send(HttpRequest request, DispatchQueue& replyQueue,
                               std::function<void(const HttpResponse&)> done) {
  auto t = std::make_unique<Transfer>();
  t->id = impl_->nextId++;
  t->request = std::move(request);
  // Only the address is kept, so the queue must outlive the request.
  t->replyQueue = &replyQueue;
  t->done = std::move(done);
  t->cancelled = std::make_shared<std::atomic<bool>>(false);
  // Copied now because the transfer is moved into the queue below.
  HttpRequestId id = t->id;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The flag is registered and the transfer queued under one lock, so the worker cannot finish
    // the request before its entry in the live map exists.
    impl_->live.emplace(id, t->cancelled);
    impl_->incoming.push_back(std::move(t));
  }
  curl_multi_wakeup(impl_->multi);
  return id;
}

void HttpClient::cancel(HttpRequestId id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->live.find(id);
  if (it != impl_->live.end()) {
    *it->second = true;
    // Queued but not started: the worker finds the flag when it starts the transfer.
    for (auto& t : impl_->incoming)
      if (t->id == id) *t->cancelled = true;
  }
  curl_multi_wakeup(impl_->multi);
}

}  // namespace samblor
