#pragma once
// The simulated cloud and devices for the device-controller tests (tests/device/dc_sim.py):
// ephemeral loopback ports, a bounded lifetime, settings merged into Settings::shared(), the
// devices' ports from the READY lines, and what the devices received read back as JSON lines.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/SimProcess.h"

namespace samblor::test {

class DcSim {
 public:
  using Match = std::function<bool(const nlohmann::json&)>;

  explicit DcSim(const std::string& config)
      : sim_("tests/device/dc_sim.py", config,
             {"--config", "{dir}/config.json", "--device-events", "{dir}/device.jsonl", "--event-log",
              "{dir}/events.jsonl", "--control", "{dir}/control.jsonl", "--lifetime", "600"}),
        tcpPorts_(sim_.devicePorts()) {}

  bool ready() const { return sim_.ready(); }
  void restoreSettings() const { sim_.restoreSettings(); }
  int tcpPort(const std::string& udid) const {
    auto it = tcpPorts_.find(udid);
    return it == tcpPorts_.end() ? 0 : it->second;
  }

  // What the devices received ("device") or what the cloud side logged ("cloud").
  std::vector<nlohmann::json> events(const std::string& which = "device") const {
    return SimProcess::readJsonLines(sim_.dir() + (which == "device" ? "/device.jsonl" : "/events.jsonl"));
  }
  std::vector<nlohmann::json> select(const Match& match, const std::string& which = "device") const {
    std::vector<nlohmann::json> out;
    for (auto& e : events(which))
      if (match(e)) out.push_back(e);
    return out;
  }
  bool waitFor(const Match& match, size_t n = 1, std::chrono::milliseconds limit = std::chrono::seconds(20),
               const std::string& which = "device") const {
    return SimProcess::waitForCount([&] { return select(match, which).size(); }, n, limit);
  }
  // Changes the simulated cloud while it runs: {"path": udid, "mode": "offline"}.
  void control(const nlohmann::json& change) const {
    std::ofstream(sim_.dir() + "/control.jsonl", std::ios::app) << change.dump() << "\n";
  }
  static Match of(const std::string& udid, const std::string& type) {
    return [=](const nlohmann::json& e) { return e.value("udid", "") == udid && e.value("type", "") == type; };
  }

 private:
  SimProcess sim_;
  std::map<std::string, int> tcpPorts_;
};

}  // namespace samblor::test
