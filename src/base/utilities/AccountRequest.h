#pragma once
// The account web service's request and reply convention: a POST of a JSON object whose keys keep
// a fixed order and whose values are field-ciphered (a literal "" stays as it is); the reply is a
// JSON object whose "re" deciphers to the outcome code.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Error.h"
#include "platform/HttpClient.h"
#include "platform/SerialQueue.h"

namespace samblor {

struct AccountField {
  std::string key;
  std::string value;
  bool literal = false;  // sent as written (the formats' literal ""), not ciphered

  static AccountField ciphered(std::string k, std::string v) { return {std::move(k), std::move(v), false}; }
  static AccountField empty(std::string k) { return {std::move(k), "", true}; }
};

struct AccountReply {
  std::optional<Error> error;  // the request failed before any reply
  bool ignored = true;         // not a JSON object, or one without entries
  int re = 0;                  // the outcome; 0 when "re" is missing or unreadable
  nlohmann::json object;

  // A reply value deciphered with the key; "" when missing, not text or not valid UTF-8.
  std::string field(const std::string& key) const;

  static AccountReply parse(std::string_view body, std::string_view cipherKey);
  // Leading decimal digits with an optional sign; anything else gives 0.
  static int decimalPrefix(std::string_view text);

  std::string cipherKey;
};

class AccountRequest {
 public:
  // The script's address on the configured base address ("%s/sign.php").
  static std::string scriptURL(const std::string& script);
  static std::string accountKey();
  // The JSON text of the fields in their order, values ciphered with `cipherKey`.
  static std::string body(const std::vector<AccountField>& fields, std::string_view cipherKey);
  // Posts to the script; `done` runs on `replyQueue` with the parsed reply or the failure.
  static HttpRequestId post(const std::string& script, const std::vector<AccountField>& fields,
                            std::function<void(const AccountReply&)> done, DispatchQueue& replyQueue = mainQueue());
};

// Writes a JSON string literal with the escapes JSON requires.
std::string jsonQuoted(std::string_view text);

}  // namespace samblor
