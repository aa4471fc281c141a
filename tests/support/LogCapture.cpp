/*
 * Collects what the shared logger emits by installing itself as its observer, and undoes this on
 * destruction. There is one logger instance, so captures must not overlap: the first one destroyed
 * removes the observer and turns the console back on.
 */
#include "tests/support/LogCapture.h"

LogCapture::LogCapture() {
  Logger& logger = Logger::Instance();
  previousLevel = logger.GetLogLevel();
  logger.SetLogLevel(LogSeverity::Debug);
  logger.SetConsoleEnabled(false);
  // The observer holds this object's address, so the destructor has to remove it before lines is
  // gone.
  logger.SetObserver([this](LogSeverity severity, const std::string& message) {
    lines.push_back({severity, message});
  });
}

LogCapture::~LogCapture() {
  Logger& logger = Logger::Instance();
  logger.SetObserver({});
  logger.SetConsoleEnabled(true);
  logger.SetLogLevel(previousLevel);
}

int LogCapture::Count(LogSeverity severity, const std::string& text) const {
  int count = 0;
  for (const Line& line : lines)
    if (line.severity == severity && line.message.find(text) != std::string::npos) ++count;
  return count;
}

int LogCapture::CountAll(const std::string& text) const {
  int count = 0;
  for (const Line& line : lines)
    if (line.message.find(text) != std::string::npos) ++count;
  return count;
}

std::string LogCapture::Dump() const {
  // Indexed by the value of LogSeverity, so the order must match the enum.
  static const char* const names[] = {"Debug", "Info", "Normal", "Warning", "Error"};
  std::string text;
  for (const Line& line : lines) {
    const int value = static_cast<int>(line.severity);
    text += "[";
    text += (value >= 0 && value <= 4) ? names[value] : "?";
    text += "] " + line.message + "\n";
  }
  return text;
}
