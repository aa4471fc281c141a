#include "shared/Logger.h"

#include <cstdio>
#include <ctime>
#include <new>

#include "shared/DiskFile.h"
#include "shared/EnumNameTable.h"
#include "shared/FileStream.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

// Console attributes by severity: bright blue, grey, bright white, bright cyan, bright red.
constexpr int kSeverityColours[] = {0x09, 0x07, 0x0F, 0x0B, 0x0C};

LogFileStart fileStart = LogFileStart::Fresh;

const EnumNameTable& SeverityNames() {
  static const EnumNameTable table("Debug = 0, Info = 1, Normal = 2, Warning = 3, Error = 4,");
  return table;
}

// The capture of the calling thread, when one is installed.
thread_local CapturedLog* threadCapture = nullptr;

}  // namespace

void CapturedLog::Replay() const {
  // Kept as logged: escaped already.
  for (const Line& line : lines) log_detail::LogComposed(line.message, line.severity);
}

void log_detail::LogComposed(const std::string& message, LogSeverity severity) {
  Logger::Instance().LogSafe(message, severity);
}

ScopedLogCapture::ScopedLogCapture(CapturedLog& capture) : outer(threadCapture) {
  threadCapture = &capture;
}

ScopedLogCapture::~ScopedLogCapture() { threadCapture = outer; }

Logger& Logger::Instance() {
  static Logger instance;
  return instance;
}

void Logger::SetFileStart(LogFileStart start) { fileStart = start; }

std::string Logger::FilePath() {
  return PathUtil::MakeAbsolute(FormatString("log_%s.txt", PathUtil::ExecutableName()));
}

std::string Logger::PreviousFilePath() {
  return PathUtil::MakeAbsolute(FormatString("log_%s.previous.txt", PathUtil::ExecutableName()));
}

Logger::Logger() {
  executableName = PathUtil::ExecutableName();
  logFile = std::make_unique<DiskFile>();
  if (fileStart == LogFileStart::None) return;
  const std::string path = FilePath();
  // Only a regular file is kept: anything else of that name is left for the open to refuse.
  if (fileStart == LogFileStart::KeepPrevious && Platform::IsFile(path))
    Platform::RenameFile(path, PreviousFilePath());
  // Without a file, lines still reach the console; the logger cannot log its own failure, so it
  // says it once on standard error.
  fileUnavailable = !logFile->OpenWrite(path, true);
  if (!fileUnavailable) {
    logWriter = std::make_unique<FileWriter>(*logFile);
  } else {
    PrintToStandardError(
        "score-recovery: the log file %s cannot be created (%s); this run's messages appear "
        "here only.\n",
        path, SystemErrorText(logFile->LastError()));
  }
}

Logger::~Logger() {
  std::lock_guard<std::mutex> guard(lock);
  if (logWriter) logWriter->Flush();
  Platform::ResetConsoleColour();
}

void Logger::SetObserver(Observer newObserver) {
  std::lock_guard<std::mutex> guard(lock);
  observer = std::move(newObserver);
}

bool Logger::Keeps(LogSeverity severity) const {
  const bool passes =
      static_cast<std::uint32_t>(severity) >= static_cast<std::uint32_t>(logLevel.load());
  if (const CapturedLog* capture = threadCapture)
    return !capture->overflowed && (passes || !capture->filterWhenCaptured);
  return passes;
}

void Logger::Log(const std::string& message, LogSeverity severity) {
  if (Keeps(severity)) LogSafe(EscapeControlCharacters(message), severity);
}

void Logger::LogSafe(const std::string& message, LogSeverity severity) {
  // A captured line is kept whatever the level: the level that applies is the one of the thread
  // that replays it, at that moment.
  if (CapturedLog* capture = threadCapture) {
    // Never throws: Log runs in destructors too. A line that cannot be kept marks the capture
    // incomplete.
    if (capture->overflowed) return;
    if (capture->filterWhenCaptured &&
        static_cast<std::uint32_t>(severity) < static_cast<std::uint32_t>(logLevel.load()))
      return;
    const std::size_t size = message.size() + sizeof(CapturedLog::Line);
    bool kept = capture->bytes + size <= capture->limitBytes;
    if (kept) {
      try {
        capture->lines.push_back({severity, message});
        capture->bytes += size;
      } catch (const std::bad_alloc&) {
        kept = false;
      }
    }
    if (!kept) {
      capture->overflowed = true;
      capture->lines = std::vector<CapturedLog::Line>();
    }
    return;
  }
  const auto value = static_cast<std::uint32_t>(severity);
  if (value < static_cast<std::uint32_t>(logLevel.load())) return;
  if (value <= 4 && consoleEnabled) Platform::SetConsoleColour(kSeverityColours[value]);

  Observer notify;
  {
    std::lock_guard<std::mutex> guard(lock);
    const bool status = consoleEnabled && !statusLine.empty();
    if (status) Platform::EraseConsoleLine();
    WriteHeader(severity);
    Write(message);
    Write("\n");
    if (status) Platform::WriteStandardStream(Platform::StandardStream::Output, statusLine);
    if (consoleEnabled) std::fflush(stdout);
    // Every line reaches the file before Log returns, so the log survives an abrupt end.
    if (logWriter) logWriter->Flush();
    notify = observer;
  }
  // Outside the lock, so that an observer may log itself.
  if (notify) notify(severity, message);
}

void Logger::WriteHeader(LogSeverity severity) {
  char timeText[64] = {0};
  std::tm local{};
  // "%T" spelled out: the Windows C runtime's strftime does not know it.
  if (Platform::LocalTime(std::time(nullptr), &local))
    std::strftime(timeText, sizeof timeText, "%H:%M:%S", &local);
  static const std::string invalidName = "<invalid>";
  const std::string* name = SeverityNames().NameOf(static_cast<std::int32_t>(severity));
  Write(FormatString("[%s][%s] ", std::string(timeText), name ? *name : invalidName));
}

void Logger::Write(const std::string& text) {
  Platform::DebuggerOutput(text);
  if (consoleEnabled) Platform::WriteStandardStream(Platform::StandardStream::Output, text);
  if (!fileUnavailable) logWriter->WriteText(text);
}

void Logger::SetStatusLine(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock);
  if (!consoleEnabled || !Platform::StandardOutputIsTerminal()) return;
  Platform::EraseConsoleLine();
  statusLine = EscapeControlCharacters(text);
  Platform::WriteStandardStream(Platform::StandardStream::Output, statusLine);
  std::fflush(stdout);
}
