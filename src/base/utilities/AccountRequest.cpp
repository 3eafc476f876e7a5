/*
 * Builds the ciphered JSON text of a request, posts it, and turns the answer into a reply whose
 * values are deciphered on demand. One copy of the key, read from the settings when posting,
 * serves both the request and its reply. Parsing deciphers only the outcome code; the other values
 * stay ciphered in the object until they are asked for by name. A failed request reaches the
 * callback with `error` set, an unusable body with `ignored` alone, so `error` is the one to test
 * first.
 */
#include "base/utilities/AccountRequest.h"

#include <cstdio>

#include "base/utilities/Base64_Rc4.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace samblor {

std::string jsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Without the unsigned cast, the bytes of a multi-byte UTF-8 character could be negative and
    // be escaped as control characters. As it is, they pass through unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// "-12ab" gives -12, "+7" gives 7 and "x1" gives 0.
int AccountReply::decimalPrefix(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    value = value * 10 + (text[i] - '0');
    // Testing after every digit also keeps `value` far from overflowing, however long the digit
    // run is.
    if (value > 0x7fffffffLL) return 0;  // out of range reads as unknown
  }
  if (!any) return 0;
  return static_cast<int>(negative ? -value : value);
}

std::string AccountReply::field(const std::string& key) const {
  // A failed or ignored reply holds a null JSON value, so every field of it reads as empty.
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return Base64_Rc4::base64_rc4_decode(it->get<std::string>(), cipherKey).value_or(std::string());
}

AccountReply AccountReply::parse(std::string_view body, std::string_view cipherKey) {
  AccountReply reply;
  reply.cipherKey = std::string(cipherKey);
  // The last argument turns exceptions off: malformed text comes back as a discarded value, which
  // the next line tests.
  nlohmann::json parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.empty()) return reply;
  reply.ignored = false;
  reply.object = std::move(parsed);
  // This has to follow the two assignments to `object` and `cipherKey`, since field() reads both.
  reply.re = decimalPrefix(reply.field("re"));
  return reply;
}

std::string AccountRequest::scriptURL(const std::string& script) {
  return Settings::shared().string("accountServiceBase") + "/" + script;
}

std::string AccountRequest::accountKey() { return Settings::shared().string("accountKey"); }

// Joining the text by hand keeps the keys in the vector's order, where a plain nlohmann::json
// object would sort them. An empty value that is not literal also ends up as "", because the
// cipher returns nothing for it.
std::string AccountRequest::body(const std::vector<AccountField>& fields, std::string_view cipherKey) {
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ",";
    out += jsonQuoted(fields[i].key);
    out += ":";
    out += jsonQuoted(fields[i].literal ? fields[i].value : Base64_Rc4::base64_rc4_encode(fields[i].value, cipherKey));
  }
  return out + "}";
}

HttpRequestId AccountRequest::post(const std::string& script, const std::vector<AccountField>& fields,
                                   std::function<void(const AccountReply&)> done, DispatchQueue& replyQueue) {
  // The callback captures this copy, so a settings change while the request is under way cannot
  // part the reply from its key.
  const std::string key = accountKey();
  HttpRequest request;
  request.method = "POST";
  request.url = scriptURL(script);
  request.body = body(fields, key);
  return HttpClient::shared().send(std::move(request), replyQueue,
                                   [key, done = std::move(done), script](const HttpResponse& response) {
                                     if (!response.ok()) {
                                       SLOG_WARN("account request %s failed: %s", script.c_str(),
                                                 response.error->describe().c_str());
                                       // `ignored` stays true and `re` stays 0 here, as no body
                                       // was parsed.
                                       AccountReply reply;
                                       reply.error = response.error;
                                       reply.cipherKey = key;
                                       done(reply);
                                       return;
                                     }
                                     done(AccountReply::parse(response.body, key));
                                   });
}

}  // namespace samblor
