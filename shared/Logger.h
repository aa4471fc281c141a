// The process-wide logger. A line is "[HH:MM:SS][Severity] " + message + LF and goes to the
// debugger output, to standard output (coloured by severity on a terminal, never an escape code
// otherwise) and to the log file "log_<executable name>.txt" in the base folder (PathUtil),
// created afresh at every start; the program may ask beforehand that the previous run's log be
// kept once as "log_<executable name>.previous.txt", or that no file be written. A log file that
// cannot be created is said once on standard error, with the system's reason; the lines still
// reach the console. Each line reaches the OS before Log returns. Lines below the
// level are dropped. Log may be called from any thread; whole lines never interleave.
// Text that may come from data reaches no output raw: a message given to Log is escaped whole
// (ControlEscape.h, a line feed included), and Logf escapes its arguments but keeps its format,
// the program's own text, as it stands (its line breaks included). So no title, file name or
// SQLite message can move the cursor, recolour the console or begin a line of its own.
// A thread may instead capture its lines (CapturedLog): they are then kept for another thread to
// log later in an order of its choosing, with their severities.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/ControlEscape.h"
#include "shared/FormatString.h"
#include "shared/platform/Platform.h"

enum class LogSeverity : std::int32_t {
  Debug = 0,
  Info = 1,
  Normal = 2,
  Warning = 3,
  Error = 4,
};

class FileWriter;
class DiskFile;

namespace log_detail {
// Logs a message composed by Logf (the program's format, its arguments escaped) as it stands.
void LogComposed(const std::string& message, LogSeverity severity);
}  // namespace log_detail

// How the log file is begun when the logger is created.
enum class LogFileStart {
  Fresh,         // the file is emptied
  KeepPrevious,  // the previous file is first renamed to the ".previous" name, replacing that
  None,          // no file: another run of the program is writing it
};

// Lines logged by one thread while a ScopedLogCapture of it is alive, kept in order and before
// the level filter (which applies when they are replayed), unless filterWhenCaptured: then a line
// below the level of that moment is dropped at once, as it would be uncaptured (for a thread that
// holds back its own lines and replays them itself). At most limitBytes of text are kept: past
// that, overflowed is set and the lines are dropped, so that a hostile input cannot make it grow;
// the owner then knows the capture is incomplete and can do the work again without one.
struct CapturedLog {
  struct Line {
    LogSeverity severity;
    std::string message;
  };
  static constexpr std::size_t kLimitBytes = 1u << 20;

  std::vector<Line> lines;
  std::size_t bytes = 0;
  bool overflowed = false;
  std::size_t limitBytes = kLimitBytes;
  bool filterWhenCaptured = false;

  // Logs every line through Log(), in order: the level and the outputs apply as to a line
  // logged now.
  void Replay() const;
};

// Captures the calling thread's lines into capture for as long as it lives (nesting restores
// the outer capture).
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(CapturedLog& capture);
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

 private:
  CapturedLog* outer;
};

class Logger {
 public:
  // Receives every line that passes the level, after it is written (severity, message).
  using Observer = std::function<void(LogSeverity, const std::string&)>;

  // Created on first call (thread-safe) and destroyed at process exit.
  static Logger& Instance();
  // How the log file begins; only before the first Instance() (later calls change nothing).
  static void SetFileStart(LogFileStart start);
  // The log file's path and the name the previous one is kept under.
  static std::string FilePath();
  static std::string PreviousFilePath();

  void SetLogLevel(LogSeverity level) { logLevel = level; }
  LogSeverity GetLogLevel() const { return logLevel; }
  // Logs message as one line, escaped whole: it may hold data.
  void Log(const std::string& message, LogSeverity severity);
  // Whether Log would keep a line of this severity now (the level, or a capture on this thread),
  // so that a line that would be dropped need not be formatted.
  bool Keeps(LogSeverity severity) const;

  // Standard output can be silenced (tests, the progress line); the file and observers still get
  // lines.
  void SetConsoleEnabled(bool enabled) { consoleEnabled = enabled; }
  bool IsConsoleEnabled() const { return consoleEnabled; }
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
  friend void log_detail::LogComposed(const std::string& message, LogSeverity severity);

  Logger();
  // Log for a message that is safe to print as it stands.
  void LogSafe(const std::string& message, LogSeverity severity);
  void WriteHeader(LogSeverity severity);
  void Write(const std::string& text);

  std::unique_ptr<DiskFile> logFile;
  std::unique_ptr<FileWriter> logWriter;
  bool fileUnavailable = true;
  std::mutex lock;
  std::atomic<LogSeverity> logLevel{LogSeverity::Debug};
  bool consoleEnabled = true;
  Observer observer;
  std::string executableName;
  std::string statusLine;
};

inline void Log(const std::string& message, LogSeverity severity) {
  Logger::Instance().Log(message, severity);
}

namespace log_detail {
// An argument as FormatEscaped formats it: text escaped, anything else as itself.
template <typename T>
decltype(auto) Escaped(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return EscapeControlCharacters(value);
  } else if constexpr (std::is_array_v<T> || std::is_same_v<T, const char*> ||
                       std::is_same_v<T, char*>) {
    const char* text = value;
    return EscapeControlCharacters(text ? text : "");
  } else {
    return (value);
  }
}
}  // namespace log_detail

// FormatString with every text argument escaped (ControlEscape.h); the format, the program's own
// text, is kept as it stands. What Logf logs and what a refusal prints.
template <typename... Args>
std::string FormatEscaped(FormatText<Args...> format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(format.Text());
  } else {
    return FormatStringRaw(format.Text(), format_detail::Pass(log_detail::Escaped(args))...);
  }
}

// printf-style: Logf("Could not open chart: %s", LogSeverity::Warning, path). std::string
// arguments are passed as their UTF-8 text, escaped; the format is checked as FormatString's is.
template <typename... Args>
void Logf(FormatText<Args...> format, LogSeverity severity, const Args&... args) {
  if (Logger::Instance().Keeps(severity))
    log_detail::LogComposed(FormatEscaped(format, args...), severity);
}

// Prints FormatEscaped(format, args...) on standard error: for what the program says before its
// log starts, or outside it (a refusal that must not touch the log of the run it defers to).
template <typename... Args>
void PrintToStandardError(FormatText<Args...> format, const Args&... args) {
  Platform::WriteStandardStream(Platform::StandardStream::Error, FormatEscaped(format, args...));
}
