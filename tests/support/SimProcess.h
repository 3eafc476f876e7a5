#pragma once
// A simulated peer process for one test suite: a Python script under the source tree started with
// its arguments and --settings-out, waited for until it prints "READY", its settings merged into
// Settings::shared(), stopped (SIGTERM) when the object dies. Its JSON-lines logs are read back.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Settings.h"

namespace samblor::test {

using EventMatch = std::function<bool(const nlohmann::json&)>;

class SimProcess {
 public:
  // `script` is relative to the source tree; `configText` is written to <dir>/config.json, which
  // `args` may name through the placeholder "{dir}".
  SimProcess(const std::string& script, const std::string& configText, std::vector<std::string> args) {
    char dir[] = "/tmp/samblor-sim-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    std::ofstream(dir_ + "/config.json") << configText;
    std::vector<std::string> argv = {"python3", std::string(SAMBLOR_SOURCE_DIR) + "/" + script, "--settings-out",
                                     dir_ + "/settings.json"};
    for (auto& a : args) {
      for (size_t at; (at = a.find("{dir}")) != std::string::npos;) a.replace(at, 5, dir_);
      argv.push_back(a);
    }
    if (const char* fixtures = std::getenv("SAMBLOR_FIXTURES")) {
      argv.push_back("--fixtures");
      argv.push_back(fixtures);
    }
    int out[2];
    if (pipe(out) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // A test that dies takes its peers along: an orphan would hold the test's output open, and
      // ctest waits for that until the peers' lifetime ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp("python3", cargv.data());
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
      if (l.rfind("READY ", 0) == 0) readyLines_.push_back(l);
    }
    // Keep draining its output so it never blocks on a full pipe.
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

  // The simulated peers of sim/run.py on ephemeral ports for `lifetimeSeconds`, plus `extra` arguments.
  static std::unique_ptr<SimProcess> peers(const std::string& configText, int lifetimeSeconds,
                                           std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--config", "{dir}/config.json", "--ephemeral", "--lifetime",
                                     std::to_string(lifetimeSeconds)};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<SimProcess>("sim/run.py", configText, std::move(args));
  }

  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ready() const { return ready_; }
  const std::string& dir() const { return dir_; }
  const std::string& settingsText() const { return settingsText_; }
  // The "READY <what> ..." lines printed before the final "READY".
  const std::vector<std::string>& readyLines() const { return readyLines_; }
  // The TCP port of each simulated device, from its "READY device <udid> <host> tcp=<port>" line.
  std::map<std::string, int> devicePorts() const {
    std::map<std::string, int> out;
    for (const auto& l : readyLines_) {
      char udid[64];
      int tcp = 0;
      if (std::sscanf(l.c_str(), "READY device %63s %*s tcp=%d", udid, &tcp) == 2) out[udid] = tcp;
    }
    return out;
  }
  // One device's TCP port; 0 when no such device started.
  int devicePort(const std::string& udid) const {
    const auto ports = devicePorts();
    const auto it = ports.find(udid);
    return it == ports.end() ? 0 : it->second;
  }
  // Puts the sim's hosts and ports back after a test changed them.
  void restoreSettings() const { Settings::shared().mergeText(settingsText_); }

  static std::vector<nlohmann::json> readJsonLines(const std::string& path) {
    std::vector<nlohmann::json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      auto e = nlohmann::json::parse(line, nullptr, false);
      if (!e.is_discarded()) out.push_back(std::move(e));
    }
    return out;
  }

  // Waits (bounded) until `count()` reaches `n`.
  static bool waitForCount(const std::function<size_t()>& count, size_t n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return count() >= n;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string settingsText_;
  std::vector<std::string> readyLines_;
};

}  // namespace samblor::test
