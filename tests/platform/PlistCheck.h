#pragma once
// Reads and writes property lists with python3's plistlib, an implementation independent of ours,
// so tests see the files as other tools do. Values come back as JSON tagged with their plist type:
// {"dict": {...}}, {"array": [...]}, {"string": "..."}, {"int": n}, {"real": x}, {"bool": b},
// {"data": "<hex>"}, {"date": "<iso>"}; null when plistlib cannot read the file.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace samblor::test {

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline std::string runCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

inline nlohmann::json plistlibRead(const std::string& path) {
  static const char* script = R"PY(
import json, plistlib, sys, datetime
def d(v):
    if isinstance(v, dict): return {"dict": {k: d(x) for k, x in v.items()}}
    if isinstance(v, list): return {"array": [d(x) for x in v]}
    if isinstance(v, bool): return {"bool": v}
    if isinstance(v, int): return {"int": v}
    if isinstance(v, float): return {"real": v}
    if isinstance(v, str): return {"string": v}
    if isinstance(v, bytes): return {"data": v.hex()}
    if isinstance(v, datetime.datetime): return {"date": v.isoformat()}
    return {"other": repr(v)}
try:
    with open(sys.argv[1], "rb") as f:
        print(json.dumps(d(plistlib.load(f))))
except Exception as e:
    print("null")
)PY";
  std::string out = runCommand("python3 -c " + shellQuote(script) + " " + shellQuote(path));
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

// Writes the Python literal `value` (e.g. "[{'name': 'a', 'n': 1}]") with plistlib.
inline bool plistlibWrite(const std::string& path, const std::string& pythonValue, bool binary) {
  std::string script = "import plistlib, datetime\nwith open(" + std::string("__import__('sys').argv[1]") +
                       ", 'wb') as f: plistlib.dump(" + pythonValue + ", f, fmt=plistlib." +
                       (binary ? "FMT_BINARY" : "FMT_XML") + ")\n";
  int status = -1;
  runCommand("python3 -c " + shellQuote(script) + " " + shellQuote(path), &status);
  return status == 0;
}

// A fresh folder under the system temporary folder, removed by the destructor.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/samblor-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~TempFolder() { runCommand("rm -rf " + shellQuote(path_)); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace samblor::test
