#pragma once
// Asynchronous HTTP(S) on libcurl. Requests run on one worker thread of their own; the reply is
// delivered on the queue the caller names. An HTTP error status is still a reply with a body;
// transport failures and time-outs are errors. TLS certificates are checked.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/SerialQueue.h"

namespace samblor {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::map<std::string, std::string> headers;
  std::chrono::milliseconds timeout{60000};
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::optional<Error> error;  // set for transport failures and time-outs (domain "NSURLErrorDomain")
  bool ok() const { return !error.has_value(); }
};

using HttpRequestId = uint64_t;

class HttpClient {
 public:
  static HttpClient& shared();
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the request at once; `done` runs once on `replyQueue` unless the request is cancelled.
  HttpRequestId send(HttpRequest request, DispatchQueue& replyQueue, std::function<void(const HttpResponse&)> done);
  // After cancel() the completion never runs.
  void cancel(HttpRequestId id);

  // Error codes of the "NSURLErrorDomain" errors.
  static constexpr int kTimedOut = -1001;
  static constexpr int kCannotConnect = -1004;
  static constexpr int kCannotFindHost = -1003;
  static constexpr int kBadURL = -1000;
  static constexpr int kSecureConnectionFailed = -1200;
  static constexpr int kNetworkFailure = -1005;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace samblor
