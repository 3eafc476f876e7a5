#pragma once
// The simulated cloud and devices (sim/run.py) for one test suite: started on ephemeral loopback
// ports with a bounded lifetime, settings merged into Settings::shared(), events read back from
// the sim's event log.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/SimProcess.h"

namespace samblor::test {

class CloudSim {
 public:
  explicit CloudSim(const std::string& config)
      : sim_("sim/run.py", config,
             {"--config", "{dir}/config.json", "--ephemeral", "--lifetime", "900", "--event-log", "{dir}/events.jsonl"}) {
    if (sim_.ready()) settings_ = nlohmann::json::parse(sim_.settingsText(), nullptr, false);
  }

  bool ready() const { return sim_.ready(); }
  const nlohmann::json& settings() const { return settings_; }
  // Puts the sim's hosts and ports back after a test changed them.
  void restoreSettings() const { sim_.restoreSettings(); }

  std::vector<nlohmann::json> events() const { return SimProcess::readJsonLines(sim_.dir() + "/events.jsonl"); }
  size_t count(const std::function<bool(const nlohmann::json&)>& match) const {
    size_t n = 0;
    for (const auto& e : events())
      if (match(e)) ++n;
    return n;
  }
  // Waits (bounded) until `match` holds for at least `n` events.
  bool waitFor(const std::function<bool(const nlohmann::json&)>& match, size_t n = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return SimProcess::waitForCount([&] { return count(match); }, n, limit);
  }
  // Matches cloud requests of a type for a device.
  static std::function<bool(const nlohmann::json&)> request(int type, const std::string& udid,
                                                            const std::string& service = "cloud") {
    return [=](const nlohmann::json& e) {
      return e.value("service", "") == service && e.value("request", -1) == type && e.value("udid", "") == udid;
    };
  }

 private:
  SimProcess sim_;
  nlohmann::json settings_;
};

}  // namespace samblor::test
