#include "shared/Logger.h"

#include <cstdio>
#include <ctime>

#include "shared/DiskFile.h"
#include "shared/EnumNameTable.h"
#include "shared/FileStream.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

// Console attributes by severity: bright blue, grey, bright white, bright cyan, bright red.
constexpr int kSeverityColours[] = {0x09, 0x07, 0x0F, 0x0B, 0x0C};

const EnumNameTable& SeverityNames() {
  static const EnumNameTable table("Debug = 0, Info = 1, Normal = 2, Warning = 3, Error = 4,");
  return table;
}

}  // namespace

Logger& Logger::Instance() {
  static Logger instance;
  return instance;
}

Logger::Logger() {
  executableName = PathUtil::ExecutableName();
  const std::string path = PathUtil::MakeAbsolute(FormatString("log_%s.txt", executableName));
  logFile = std::make_unique<DiskFile>();
  // The logger cannot report its own failure: without a file, lines still reach the console.
  fileUnavailable = !logFile->OpenWrite(path, true);
  if (!fileUnavailable) logWriter = std::make_unique<FileWriter>(*logFile);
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

void Logger::Log(const std::string& message, LogSeverity severity) {
  const auto value = static_cast<std::uint32_t>(severity);
  if (value < static_cast<std::uint32_t>(logLevel)) return;
  if (value <= 4 && consoleEnabled) Platform::SetConsoleColour(kSeverityColours[value]);

  Observer notify;
  {
    std::lock_guard<std::mutex> guard(lock);
    const bool status = consoleEnabled && !statusLine.empty();
    if (status) Platform::EraseConsoleLine();
    WriteHeader(severity);
    Write(message);
    Write("\n");
    if (status) std::fputs(statusLine.c_str(), stdout);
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
  if (consoleEnabled) std::printf("%s", text.c_str());
  if (!fileUnavailable) logWriter->WriteText(text);
}

void Logger::SetStatusLine(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock);
  if (!consoleEnabled || !Platform::StandardOutputIsTerminal()) return;
  Platform::EraseConsoleLine();
  statusLine = text;
  std::fputs(statusLine.c_str(), stdout);
  std::fflush(stdout);
}
