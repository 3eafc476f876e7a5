/*
 * Filters, formats and delivers log lines. logMessage() and logProc() drop a line below the
 * current level before formatting it, then pass the text to emit(), which gives it either to an
 * installed sink or to stderr and syslog. The level is an atomic that starts from the environment;
 * the sink is shared state behind a mutex.
 */
#include "platform/Log.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace samblor {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}

LogLevel initialLevel() {
  const char* env = std::getenv("SAMBLOR_LOG");
  if (!env) return LogLevel::Info;
  if (!std::strcmp(env, "debug")) return LogLevel::Debug;
  if (!std::strcmp(env, "warning")) return LogLevel::Warning;
  if (!std::strcmp(env, "error")) return LogLevel::Error;
  return LogLevel::Info;
}

// The environment is read once, on first use; later changes come through setLogLevel().
std::atomic<int>& levelValue() {
  static std::atomic<int> level{static_cast<int>(initialLevel())};
  return level;
}

int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return LOG_DEBUG;
    case LogLevel::Info: return LOG_INFO;
    case LogLevel::Warning: return LOG_WARNING;
    case LogLevel::Error: return LOG_ERR;
  }
  return LOG_INFO;
}

void emit(LogLevel level, const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sink()) {
      // The sink runs with the mutex held, so it must not log or call setLogSink() itself.
      sink()(level, line);
      return;
    }
  }
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("samblor", LOG_PID, LOG_USER); });
  static const char* names[] = {"debug", "info", "warning", "error"};
  std::fprintf(stderr, "samblor[%s] %s\n", names[static_cast<int>(level)], line.c_str());
  // The line goes in as an argument, so a percent sign in it is not taken as a format.
  syslog(syslogPriority(level), "%s", line.c_str());
}

std::string formatV(const char* format, va_list args) {
  char small[512];
  // Formatting consumes an argument list, so the first try works on a copy and leaves the original
  // for the second.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // vsnprintf returns the length without the NUL: 511 characters still fit the buffer, 512 take
  // the heap path.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace

void setLogLevel(LogLevel level) { levelValue() = static_cast<int>(level); }
LogLevel logLevel() { return static_cast<LogLevel>(levelValue().load()); }

void setLogSink(LogSink s) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sink() = std::move(s);
}

void logMessage(LogLevel level, const char* format, ...) {
  if (static_cast<int>(level) < levelValue()) return;
  va_list args;
  va_start(args, format);
  std::string line = formatV(format, args);
  va_end(args);
  emit(level, line);
}

void logProc(LogLevel level, const char* function, int line, const char* format, ...) {
  if (static_cast<int>(level) < levelValue()) return;
  va_list args;
  va_start(args, format);
  std::string text = formatV(format, args);
  va_end(args);
  char prefix[160];
  // A prefix longer than 159 characters is cut; the message itself is kept whole.
  std::snprintf(prefix, sizeof prefix, "%s:%d: ", function, line);
  emit(level, prefix + text);
}

}  // namespace samblor
