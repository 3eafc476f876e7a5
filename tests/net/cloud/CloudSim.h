#pragma once
// The simulated cloud and devices (sim/run.py) for one test suite: started on ephemeral loopback
// ports with a bounded lifetime, settings merged into Settings::shared(), events read back from
// the sim's event log.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Settings.h"

namespace samblor::test {

class CloudSim {
 public:
  explicit CloudSim(const std::string& config) {
    char dir[] = "/tmp/samblor-cloudsim-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    {
      std::ofstream(dir_ + "/config.json") << config;
    }
    const char* fixtures = std::getenv("SAMBLOR_FIXTURES");
    std::vector<std::string> args = {"python3",        std::string(SAMBLOR_SOURCE_DIR) + "/sim/run.py",
                                     "--config",       dir_ + "/config.json",
                                     "--ephemeral",    "--lifetime",
                                     "900",            "--settings-out",
                                     dir_ + "/settings.json", "--event-log",
                                     dir_ + "/events.jsonl"};
    if (fixtures) {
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
      settings_ = nlohmann::json::parse(settingsText_, nullptr, false);
    }
  }

  ~CloudSim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  bool ready() const { return ready_; }
  const nlohmann::json& settings() const { return settings_; }
  // Puts the sim's hosts and ports back after a test changed them.
  void restoreSettings() const { Settings::shared().mergeText(settingsText_); }

  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ + "/events.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto e = nlohmann::json::parse(line, nullptr, false);
      if (!e.is_discarded()) out.push_back(std::move(e));
    }
    return out;
  }
  size_t count(const std::function<bool(const nlohmann::json&)>& match) const {
    size_t n = 0;
    for (const auto& e : events())
      if (match(e)) ++n;
    return n;
  }
  // Waits (bounded) until `match` holds for at least `n` events.
  bool waitFor(const std::function<bool(const nlohmann::json&)>& match, size_t n = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count(match) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return count(match) >= n;
  }
  // Matches cloud requests of a type for a device.
  static std::function<bool(const nlohmann::json&)> request(int type, const std::string& udid,
                                                            const std::string& service = "cloud") {
    return [=](const nlohmann::json& e) {
      return e.value("service", "") == service && e.value("request", -1) == type && e.value("udid", "") == udid;
    };
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string settingsText_;
  nlohmann::json settings_;
};

}  // namespace samblor::test
