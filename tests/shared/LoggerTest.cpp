#include "shared/Logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "shared/PathUtil.h"
#include "shared/TaskTimer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

std::string LogFileText() {
  return ReadFileBytes(PathUtil::MakeAbsolute("log_" + PathUtil::ExecutableName() + ".txt"));
}

TEST(Logger, WritesTimedLinesWithTheSeverityNameToTheLogFile) {
  LogCapture log;
  Logf("value %d and %s", LogSeverity::Warning, 42, std::string("text"));
  const std::string text = LogFileText();
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[\d\d:\d\d:\d\d\]\[Warning\] value 42 and text\n)")))
      << text;
}

TEST(Logger, LevelDropsLowerSeveritiesAndUnknownSeveritiesAreInvalid) {
  LogCapture log;
  Logger::Instance().SetLogLevel(LogSeverity::Normal);
  Log("hidden debug", LogSeverity::Debug);
  Log("hidden info", LogSeverity::Info);
  Log("shown invalid", static_cast<LogSeverity>(5));
  ASSERT_EQ(log.Lines().size(), 1u);
  const std::string text = LogFileText();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("][<invalid>] shown invalid\n"), std::string::npos);
}

TEST(Logger, AZeroByteReachesTheFileInFull) {
  LogCapture log;
  Log(std::string("before\0after", 12), LogSeverity::Error);
  EXPECT_NE(LogFileText().find(std::string("[Error] before\0after\n", 21)), std::string::npos);
}

TEST(Logger, FormatStringHasNoLengthLimit) {
  const std::string long_text(20000, 'x');
  EXPECT_EQ(FormatString("<%s>", long_text).size(), 20002u);
  EXPECT_EQ(FormatString("plain"), "plain");
  EXPECT_EQ(FormatString("100%"), "100%");  // no arguments: the text is taken literally
}

TEST(TaskTimer, LogsStartAndFinishAtInfo) {
  LogCapture log;
  { TaskTimer timer("Sample"); }
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].message, "Starting task \"Sample\"");
  EXPECT_EQ(log.Lines()[1].message, "Finished task \"Sample\" in  0 ms");
  EXPECT_EQ(log.Lines()[1].severity, LogSeverity::Info);

  log.Clear();
  Logger::Instance().SetLogLevel(LogSeverity::Normal);
  { TaskTimer timer("Quiet"); }
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
