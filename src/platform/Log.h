#pragma once
// One small logger to stderr and the system log. Never pass a password, key, token or payload.

#include <functional>
#include <string>

namespace samblor {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Procedural modules prefix every line with "function:line: ".
void logProc(LogLevel level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void setLogLevel(LogLevel level);
LogLevel logLevel();

// Tests capture what would be logged; an empty function restores the normal outputs.
using LogSink = std::function<void(LogLevel, const std::string&)>;
void setLogSink(LogSink sink);

}  // namespace samblor

#define SLOG_DEBUG(...) ::samblor::logMessage(::samblor::LogLevel::Debug, __VA_ARGS__)
#define SLOG_INFO(...) ::samblor::logMessage(::samblor::LogLevel::Info, __VA_ARGS__)
#define SLOG_WARN(...) ::samblor::logMessage(::samblor::LogLevel::Warning, __VA_ARGS__)
#define SLOG_ERROR(...) ::samblor::logMessage(::samblor::LogLevel::Error, __VA_ARGS__)
#define SLOG_PROC(...) ::samblor::logProc(::samblor::LogLevel::Info, __func__, __LINE__, __VA_ARGS__)
#define SLOG_PROC_ERROR(...) ::samblor::logProc(::samblor::LogLevel::Error, __func__, __LINE__, __VA_ARGS__)
