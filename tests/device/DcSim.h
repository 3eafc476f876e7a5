#pragma once
// The simulated cloud and devices for the device-controller tests (tests/device/dc_sim.py):
// ephemeral loopback ports, a bounded lifetime, settings merged into Settings::shared(), the
// devices' ports from the READY lines, and what the devices received read back as JSON lines.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Settings.h"

namespace samblor::test {

class DcSim {
 public:
  using Match = std::function<bool(const nlohmann::json&)>;

  explicit DcSim(const std::string& config) {
    char dir[] = "/tmp/samblor-dcsim-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    std::ofstream(dir_ + "/config.json") << config;
    std::vector<std::string> args = {"python3", std::string(SAMBLOR_SOURCE_DIR) + "/tests/device/dc_sim.py",
                                     "--config", dir_ + "/config.json", "--settings-out", dir_ + "/settings.json",
                                     "--device-events", dir_ + "/device.jsonl", "--event-log",
                                     dir_ + "/events.jsonl", "--lifetime", "600"};
    if (const char* fixtures = std::getenv("SAMBLOR_FIXTURES")) {
      args.push_back("--fixtures");
      args.push_back(fixtures);
    }
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512];
    while (f && fgets(line, sizeof line, f)) {
      std::string l(line);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      if (l == "READY") {
        ready_ = true;
        break;
      }
      // "READY device <udid> 127.0.0.1 tcp=<port> sct=<port>"
      char udid[128];
      int tcp = 0, sct = 0;
      if (std::sscanf(l.c_str(), "READY device %127s %*s tcp=%d sct=%d", udid, &tcp, &sct) >= 2)
        tcpPorts_[udid] = tcp;
    }
    std::thread([f] {
      char sink[512];
      while (f && fgets(sink, sizeof sink, f)) {}
      if (f) fclose(f);
    }).detach();
    if (ready_) {
      std::ifstream in(dir_ + "/settings.json");
      std::stringstream text;
      text << in.rdbuf();
      settingsText_ = text.str();
      Settings::shared().mergeText(settingsText_);
    }
  }

  ~DcSim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  bool ready() const { return ready_; }
  void restoreSettings() const { Settings::shared().mergeText(settingsText_); }
  int tcpPort(const std::string& udid) const {
    auto it = tcpPorts_.find(udid);
    return it == tcpPorts_.end() ? 0 : it->second;
  }

  // What the devices received ("device") or what the cloud side logged ("cloud").
  std::vector<nlohmann::json> events(const std::string& which = "device") const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ + (which == "device" ? "/device.jsonl" : "/events.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
      auto e = nlohmann::json::parse(line, nullptr, false);
      if (!e.is_discarded()) out.push_back(std::move(e));
    }
    return out;
  }
  std::vector<nlohmann::json> select(const Match& match, const std::string& which = "device") const {
    std::vector<nlohmann::json> out;
    for (auto& e : events(which))
      if (match(e)) out.push_back(e);
    return out;
  }
  bool waitFor(const Match& match, size_t n = 1, std::chrono::milliseconds limit = std::chrono::seconds(20),
               const std::string& which = "device") const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (select(match, which).size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return select(match, which).size() >= n;
  }
  static Match of(const std::string& udid, const std::string& type) {
    return [=](const nlohmann::json& e) { return e.value("udid", "") == udid && e.value("type", "") == type; };
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string settingsText_;
  std::map<std::string, int> tcpPorts_;
};

}  // namespace samblor::test
