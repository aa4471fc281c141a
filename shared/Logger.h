// The process-wide logger. A line is "[HH:MM:SS][Severity] " + message + LF and goes to the
// debugger output, to standard output (coloured by severity on a terminal, never an escape code
// otherwise) and to the log file "log_<executable name>.txt" in the base folder (PathUtil),
// created afresh at every start. Each line reaches the OS before Log returns. Lines below the
// level are dropped. Log may be called from any thread; whole lines never interleave.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "shared/FormatString.h"

enum class LogSeverity : std::int32_t {
  Debug = 0,
  Info = 1,
  Normal = 2,
  Warning = 3,
  Error = 4,
};

class FileWriter;
class DiskFile;

class Logger {
 public:
  // Receives every line that passes the level, after it is written (severity, message).
  using Observer = std::function<void(LogSeverity, const std::string&)>;

  // Created on first call (thread-safe) and destroyed at process exit.
  static Logger& Instance();

  void SetLogLevel(LogSeverity level) { logLevel = level; }
  LogSeverity GetLogLevel() const { return logLevel; }
  void Log(const std::string& message, LogSeverity severity);

  // Standard output can be silenced (tests, the progress line); the file and observers still get lines.
  void SetConsoleEnabled(bool enabled) { consoleEnabled = enabled; }
  // Installs or removes (empty function) the one observer; used by tests and the run report.
  void SetObserver(Observer observer);
  // A transient line kept at the bottom of a terminal (a progress line): each call replaces it,
  // every log line wipes it first and draws it again after itself, and an empty text removes it.
  // Nothing happens when standard output is not a terminal.
  void SetStatusLine(const std::string& text);

  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  Logger();
  void WriteHeader(LogSeverity severity);
  void Write(const std::string& text);

  std::unique_ptr<DiskFile> logFile;
  std::unique_ptr<FileWriter> logWriter;
  bool fileUnavailable = true;
  std::mutex lock;
  LogSeverity logLevel = LogSeverity::Debug;
  bool consoleEnabled = true;
  Observer observer;
  std::string executableName;
  std::string statusLine;
};

inline void Log(const std::string& message, LogSeverity severity) {
  Logger::Instance().Log(message, severity);
}

// printf-style: Logf("Could not open chart: %s", LogSeverity::Warning, path). std::string
// arguments are passed as their UTF-8 text.
template <typename... Args>
void Logf(const char* format, LogSeverity severity, const Args&... args) {
  Log(FormatString(format, args...), severity);
}
