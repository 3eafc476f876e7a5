/*
 * Keeps secrets under a kind and key pair, either in the desktop's Secret Service through
 * libsecret or in a map in memory. Callers normally reach a store through one shared slot, which
 * is filled on first use unless a store was set before. Each Secret Service operation takes the
 * store's mutex, checks for a session bus, builds an attribute table and then makes a blocking
 * libsecret call. Failures come back as false or nullopt, with details in the optional Error.
 */
#include "platform/CredentialStore.h"

#include <libsecret/secret.h>

#include "platform/Log.h"

namespace samblor {
namespace {

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<CredentialStore>& sharedSlot() {
  static std::shared_ptr<CredentialStore> store;
  return store;
}

// The attribute names here must match the keys that Attributes inserts. With SECRET_SCHEMA_NONE
// the schema name takes part in matching too, so renaming it would leave items already stored
// unfound. The entry with the null name ends the list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.samblor.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Owns the attribute table of one item; the values stay alive as long as the table.
class Attributes {
 public:
  Attributes(const std::string& kind, const std::string& key)
      : kind_(kind), key_(key), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    // The table has no destroy functions and copies no strings: it points at literals and into
    // kind_ and key_. That is why the class cannot be copied, and why those two members must not
    // change once inserted.
    g_hash_table_insert(table_, const_cast<char*>("application"), const_cast<char*>("samblor"));
    g_hash_table_insert(table_, const_cast<char*>("kind"), const_cast<char*>(kind_.c_str()));
    g_hash_table_insert(table_, const_cast<char*>("key"), const_cast<char*>(key_.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table() const { return table_; }

 private:
  std::string kind_, key_;
  GHashTable* table_;
};

// Without a configured session bus, GLib would try to launch one for the X display; the store
// then counts as unreachable instead.
bool sessionBusConfigured(Error* error) {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  // An address that is set but empty counts as missing.
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    // Falls back to the socket in the runtime directory: /run/user/1000 gives /run/user/1000/bus.
    // Only its existence is tested, no connection is made.
    std::string socket = std::string(runtime) + "/bus";
    if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return true;
  }
  if (error) *error = Error(CredentialStore::kDomain, CredentialStore::kUnavailable, "no session bus");
  return false;
}

// Takes ownership of gerror and frees it, so callers must not touch it afterwards; the message is
// copied out first. D-Bus and I/O errors are reported as kUnavailable, others as kFailed. A null
// gerror gives kFailed with "unknown failure".
void fail(Error* error, GError* gerror, const char* what) {
  int code = CredentialStore::kFailed;
  std::string message = gerror && gerror->message ? gerror->message : "unknown failure";
  if (gerror && gerror->domain == G_DBUS_ERROR) code = CredentialStore::kUnavailable;
  if (gerror && gerror->domain == G_IO_ERROR) code = CredentialStore::kUnavailable;
  SLOG_ERROR("credential store: %s failed: %s", what, message.c_str());
  if (error) *error = Error(CredentialStore::kDomain, code, message);
  if (gerror) g_error_free(gerror);
}

}  // namespace

// Creation happens under the lock, so threads racing here get the same store. The returned pointer
// keeps that store alive even if setShared replaces it meanwhile.
std::shared_ptr<CredentialStore> CredentialStore::shared() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  if (!sharedSlot()) sharedSlot() = std::make_shared<SecretServiceCredentialStore>();
  return sharedSlot();
}

// Setting null empties the slot, and the next shared() call then creates a new Secret Service
// store.
void CredentialStore::setShared(std::shared_ptr<CredentialStore> store) {
  std::lock_guard<std::mutex> lock(sharedMutex());
  sharedSlot() = std::move(store);
}

// ---- Secret Service ----------------------------------------------------------------------------

bool SecretServiceCredentialStore::store(const std::string& kind, const std::string& key, const std::string& secret,
                                         const std::string& label, Error* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sessionBusConfigured(error)) return false;
  Attributes attributes(kind, key);
  GError* gerror = nullptr;
  // An item with the same attributes is replaced, so storing twice under one kind and key leaves
  // the later secret. The label is for display and plays no part in lookups.
  gboolean ok = secret_password_storev_sync(schema(), attributes.table(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            secret.c_str(), nullptr, &gerror);
  if (!ok) {
    fail(error, gerror, "store");
    return false;
  }
  return true;
}

std::optional<std::string> SecretServiceCredentialStore::lookup(const std::string& kind, const std::string& key,
                                                                Error* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sessionBusConfigured(error)) return std::nullopt;
  Attributes attributes(kind, key);
  GError* gerror = nullptr;
  gchar* secret = secret_password_lookupv_sync(schema(), attributes.table(), nullptr, &gerror);
  if (gerror) {
    if (secret) secret_password_free(secret);
    fail(error, gerror, "lookup");
    return std::nullopt;
  }
  // No secret and no gerror means that no item matched. The result is nullopt as for a failure,
  // but error is left untouched, which lets callers tell the two apart.
  if (!secret) return std::nullopt;
  std::string out(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  return out;
}

bool SecretServiceCredentialStore::remove(const std::string& kind, const std::string& key, Error* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sessionBusConfigured(error)) return false;
  Attributes attributes(kind, key);
  GError* gerror = nullptr;
  // The return value is ignored because it is also false when nothing matched. Only gerror marks a
  // failure, so removing an absent item succeeds.
  secret_password_clearv_sync(schema(), attributes.table(), nullptr, &gerror);
  if (gerror) {
    fail(error, gerror, "remove");
    return false;
  }
  return true;
}

bool SecretServiceCredentialStore::isAvailable() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!sessionBusConfigured(nullptr)) return false;
  GError* gerror = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &gerror);
  if (!service) {
    if (gerror) g_error_free(gerror);
    return false;
  }
  g_object_unref(service);
  // Opening a session only proves the bus; a search proves the service answers.
  Attributes attributes("probe", "probe");
  // The probe item need not exist: a null result without a gerror still counts as an answer.
  gchar* secret = secret_password_lookupv_sync(schema(), attributes.table(), nullptr, &gerror);
  if (secret) secret_password_free(secret);
  if (gerror) {
    g_error_free(gerror);
    return false;
  }
  return true;
}

// ---- in memory ---------------------------------------------------------------------------------

bool MemoryCredentialStore::store(const std::string& kind, const std::string& key, const std::string& secret,
                                  const std::string&, Error* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!available_) {
    if (error) *error = Error(kDomain, kUnavailable, "store unavailable");
    return false;
  }
  // Overwrites an earlier secret for the same pair; the label is dropped.
  items_[{kind, key}] = secret;
  return true;
}

std::optional<std::string> MemoryCredentialStore::lookup(const std::string& kind, const std::string& key,
                                                         Error* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!available_) {
    if (error) *error = Error(kDomain, kUnavailable, "store unavailable");
    return std::nullopt;
  }
  auto it = items_.find({kind, key});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

bool MemoryCredentialStore::remove(const std::string& kind, const std::string& key, Error* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!available_) {
    if (error) *error = Error(kDomain, kUnavailable, "store unavailable");
    return false;
  }
  // Erasing an absent pair does nothing and still reports success, as the Secret Service store
  // does.
  items_.erase({kind, key});
  return true;
}

bool MemoryCredentialStore::isAvailable() {
  std::lock_guard<std::mutex> lock(mutex_);
  return available_;
}

// Switching off makes store, lookup and remove fail with kUnavailable but keeps the items, which
// can be read again once it is switched back on.
void MemoryCredentialStore::setAvailable(bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  available_ = available;
}

// Counts items even while the store is unavailable.
size_t MemoryCredentialStore::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.size();
}

}  // namespace samblor
