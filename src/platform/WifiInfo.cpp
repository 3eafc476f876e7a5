/*
 * Reports the machine's Wi-Fi interfaces and the network each one is joined to, by asking
 * NetworkManager over D-Bus. Each query opens a Bus for its own duration, lists the devices, keeps
 * the Wi-Fi ones and, for network details, follows the device to its active access point. Calls
 * block the caller, and failures end in an empty list or dictionary rather than an error. A
 * process-wide slot holds the provider in use, and an in-memory fake can take its place there.
 */
#include "platform/WifiInfo.h"

#include <gio/gio.h>

#include <algorithm>

#include "platform/Log.h"

namespace samblor {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kRoot = "/org/freedesktop/NetworkManager";
constexpr unsigned kDeviceTypeWifi = 2;
// An SSID is at most 32 bytes long by the Wi-Fi standard; a longer reply is cut to this.
constexpr size_t kMaxSsidBytes = 32;
constexpr size_t kMaxDevices = 256;

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<WifiInfo>& sharedSlot() {
  static std::shared_ptr<WifiInfo> info;
  return info;
}

// Owns one reference to a D-Bus connection and turns failed calls into nullptr. An empty address
// means the system bus, whose connection GLib shares within the process, so the destructor gives
// up just this reference. Test the object before calling through it: the connection is null when
// opening failed.
class Bus {
 public:
  Bus(const std::string& address, int timeoutMs) : timeoutMs_(timeoutMs) {
    GError* error = nullptr;
    if (address.empty()) {
      connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    } else {
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (error) {
      SLOG_DEBUG("wifi info: no bus: %s", error->message);
      g_error_free(error);
    }
  }
  ~Bus() {
    if (connection_) g_object_unref(connection_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  explicit operator bool() const { return connection_ != nullptr; }

  // The reply's tuple, or nullptr. The caller unrefs it.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args, const char* replyType) {
    GError* error = nullptr;
    // GLib checks the reply against replyType and reports a mismatch as an error, so callers can
    // unpack a non-null reply directly. The timeout applies to each call, not to a whole query,
    // and a NetworkManager that is not running is not started.
    GVariant* reply = g_dbus_connection_call_sync(connection_, kService, path, interface, method, args,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  timeoutMs_, nullptr, &error);
    if (error) {
      SLOG_DEBUG("wifi info: %s.%s failed: %s", interface, method, error->message);
      g_error_free(error);
      return nullptr;
    }
    return reply;
  }

  // The property's value (unboxed), checked against `type`, or nullptr. The caller unrefs it.
  GVariant* property(const char* path, const char* interface, const char* name, const char* type) {
    GVariant* reply = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Unpacking the box gives a new reference to the inner value, so the reply can be released
    // first.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    // The "(v)" reply type says nothing about what is inside the box, and the typed getters used
    // by the callers need the exact type.
    if (value && !g_variant_is_of_type(value, G_VARIANT_TYPE(type))) {
      g_variant_unref(value);
      return nullptr;
    }
    return value;
  }

  std::string stringProperty(const char* path, const char* interface, const char* name, const char* type = "s") {
    GVariant* v = property(path, interface, name, type);
    if (!v) return {};
    // This getter also accepts object paths, which is why callers may pass "o" as the type. The
    // text is copied before the value that owns it is released.
    std::string out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
  }

 private:
  GDBusConnection* connection_ = nullptr;
  int timeoutMs_;
};

struct WifiDevice {
  std::string path;
  std::string interface;
};

std::vector<WifiDevice> wifiDevices(Bus& bus) {
  std::vector<WifiDevice> out;
  GVariant* reply = bus.call(kRoot, kService, "GetDevices", nullptr, "(ao)");
  if (!reply) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(ao)", &iter);
  const gchar* path = nullptr;
  // "&o" lends a pointer into the reply instead of copying, so the reply is released only after
  // the loop.
  while (out.size() < kMaxDevices && g_variant_iter_next(iter, "&o", &path)) {
    GVariant* type = bus.property(path, "org.freedesktop.NetworkManager.Device", "DeviceType", "u");
    // A device whose type cannot be read is skipped, and the rest are still listed.
    if (!type) continue;
    unsigned value = g_variant_get_uint32(type);
    g_variant_unref(type);
    if (value != kDeviceTypeWifi) continue;
    std::string name = bus.stringProperty(path, "org.freedesktop.NetworkManager.Device", "Interface");
    if (!name.empty()) out.push_back({path, name});
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

}  // namespace

std::shared_ptr<WifiInfo> WifiInfo::shared() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  // Created on first use, and again after setShared(nullptr). Callers hold a shared_ptr, so one in
  // use survives a replacement.
  if (!sharedSlot()) sharedSlot() = std::make_shared<NetworkManagerWifiInfo>();
  return sharedSlot();
}

void WifiInfo::setShared(std::shared_ptr<WifiInfo> info) {
  std::lock_guard<std::mutex> lock(sharedMutex());
  sharedSlot() = std::move(info);
}

// ---- NetworkManager ----------------------------------------------------------------------------

NetworkManagerWifiInfo::NetworkManagerWifiInfo(std::string busAddress, int timeoutMs)
    : busAddress_(std::move(busAddress)), timeoutMs_(timeoutMs) {}

std::vector<std::string> NetworkManagerWifiInfo::supportedInterfaces() {
  Bus bus(busAddress_, timeoutMs_);
  std::vector<std::string> out;
  if (!bus) return out;
  for (auto& device : wifiDevices(bus)) out.push_back(device.interface);
  return out;
}

PropertyList NetworkManagerWifiInfo::currentNetworkInfo(const std::string& interfaceName) {
  PropertyList info = PropertyList::dict();
  Bus bus(busAddress_, timeoutMs_);
  if (!bus) return info;
  for (auto& device : wifiDevices(bus)) {
    if (device.interface != interfaceName) continue;
    std::string ap = bus.stringProperty(device.path.c_str(), "org.freedesktop.NetworkManager.Device.Wireless",
                                        "ActiveAccessPoint", "o");
    // NetworkManager gives "/" as the path when no access point is active; an empty string means
    // that the property could not be read.
    if (ap.empty() || ap == "/") return info;
    GVariant* ssid = bus.property(ap.c_str(), "org.freedesktop.NetworkManager.AccessPoint", "Ssid", "ay");
    if (!ssid) return info;
    gsize length = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(ssid, &length, 1));
    // The bytes belong to the variant, so they are copied before it is released. An empty array
    // gives a null pointer with length 0, hence the "" to build from.
    std::string raw(bytes ? bytes : "", std::min<size_t>(length, kMaxSsidBytes));
    g_variant_unref(ssid);
    if (raw.empty()) return info;
    info.set("SSID", PropertyList(raw));
    // An SSID is raw bytes and need not be valid text, so the same bytes are also stored as data.
    info.set("SSIDDATA", PropertyList::data(raw));
    std::string bssid = bus.stringProperty(ap.c_str(), "org.freedesktop.NetworkManager.AccessPoint", "HwAddress");
    // Six pairs of hex digits and five colons make 12 + 5 = 17 characters; longer text is left
    // out. A failed read gives "" and is stored as such.
    if (bssid.size() <= 17) info.set("BSSID", PropertyList(bssid));
    return info;
  }
  return info;
}

// ---- fake --------------------------------------------------------------------------------------

void FakeWifiInfo::setNetwork(const std::string& interfaceName, const std::string& ssid, const std::string& bssid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each interface is listed once, in the order first set; setting it again only replaces its
  // network.
  if (std::find(order_.begin(), order_.end(), interfaceName) == order_.end()) order_.push_back(interfaceName);
  PropertyList info = PropertyList::dict();
  // An empty SSID stands for an interface with no network: after setNetwork("wlan0", "", "") the
  // interface is listed, but its info is an empty dictionary.
  if (!ssid.empty()) {
    info.set("SSID", PropertyList(ssid));
    info.set("SSIDDATA", PropertyList::data(ssid));
    info.set("BSSID", PropertyList(bssid));
  }
  networks_[interfaceName] = info;
}

void FakeWifiInfo::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  order_.clear();
  networks_.clear();
}

std::vector<std::string> FakeWifiInfo::supportedInterfaces() {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_;
}

PropertyList FakeWifiInfo::currentNetworkInfo(const std::string& interfaceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = networks_.find(interfaceName);
  // An unknown interface gives the same empty dictionary as one with no network, matching the
  // NetworkManager provider.
  return it == networks_.end() ? PropertyList::dict() : it->second;
}

}  // namespace samblor
