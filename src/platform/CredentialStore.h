#pragma once
// The secure credential store: the remembered account password, device passwords and the guest
// device's password. Items are named by a kind ("account", "device", ...) and a key within it.
// The shared store is the Secret Service (libsecret over D-Bus); tests install an in-memory one.
// There is no plain-file fallback: when no Secret Service answers, operations fail and callers keep
// the secret in memory only.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/Error.h"

namespace samblor {

class CredentialStore {
 public:
  static constexpr const char* kDomain = "CredentialStore";
  enum Code { kUnavailable = 1, kFailed = 2 };

  virtual ~CredentialStore() = default;

  // Stores or replaces the item. `label` is shown by keyring managers; never put the secret in it.
  virtual bool store(const std::string& kind, const std::string& key, const std::string& secret,
                     const std::string& label, Error* error = nullptr) = 0;
  // The secret; nullopt when there is no such item (error untouched) or the store failed (error set).
  virtual std::optional<std::string> lookup(const std::string& kind, const std::string& key,
                                            Error* error = nullptr) = 0;
  // True when the item is gone afterwards (also when there was none).
  virtual bool remove(const std::string& kind, const std::string& key, Error* error = nullptr) = 0;
  // Whether the store answers at all.
  virtual bool isAvailable() = 0;

  static std::shared_ptr<CredentialStore> shared();
  // nullptr restores the Secret Service store.
  static void setShared(std::shared_ptr<CredentialStore> store);
};

// The Secret Service of the session bus (gnome-keyring, KWallet, KeePassXC). Items carry the
// attributes "application" = "samblor", "kind" and "key", so that
//   secret-tool lookup application samblor kind device key <key>
// finds them.
class SecretServiceCredentialStore : public CredentialStore {
 public:
  bool store(const std::string& kind, const std::string& key, const std::string& secret, const std::string& label,
             Error* error = nullptr) override;
  std::optional<std::string> lookup(const std::string& kind, const std::string& key, Error* error = nullptr) override;
  bool remove(const std::string& kind, const std::string& key, Error* error = nullptr) override;
  bool isAvailable() override;

 private:
  std::mutex mutex_;
};

class MemoryCredentialStore : public CredentialStore {
 public:
  bool store(const std::string& kind, const std::string& key, const std::string& secret, const std::string& label,
             Error* error = nullptr) override;
  std::optional<std::string> lookup(const std::string& kind, const std::string& key, Error* error = nullptr) override;
  bool remove(const std::string& kind, const std::string& key, Error* error = nullptr) override;
  bool isAvailable() override;

  // Tests: make every operation fail as an unreachable store does.
  void setAvailable(bool available);
  size_t count();

 private:
  std::mutex mutex_;
  bool available_ = true;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace samblor
