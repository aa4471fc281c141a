#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "shared/Logger.h"
#include "shared/PathUtil.h"
#include "shared/TaskTimer.h"
#include "shared/platform/Platform.h"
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
  EXPECT_TRUE(
      std::regex_search(text, std::regex(R"(\[\d\d:\d\d:\d\d\]\[Warning\] value 42 and text\n)")))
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

// Data reaches no output raw, while the program's own formats keep their line breaks: a message
// given to Log is escaped whole, Logf escapes only its arguments, and a captured line is logged
// as it was escaped.
TEST(Logger, TextFromDataIsEscapedAndTheProgramsOwnLineBreaksStay) {
  LogCapture log;
  Log(std::string("before") + '\0' + "after\n[Error] forged\x1b[2J", LogSeverity::Error);
  const char* sqlite = "near \"\x07\": syntax error\r\n";
  Logf("Failed to compile statement:\n%s\n-> %s", LogSeverity::Error,
       std::string("SELECT \x1b]0;x\x07"), sqlite);
  CapturedLog captured;
  {
    ScopedLogCapture capture(captured);
    Logf("Could not open chart: %s", LogSeverity::Warning, std::string("a\nb"));
  }
  captured.Replay();

  const std::string text = LogFileText();
  EXPECT_NE(text.find("[Error] before\\x00after\\n[Error] forged\\x1b[2J\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[Error] Failed to compile statement:\nSELECT \\x1b]0;x\\x07\n-> near "
                      "\"\\x07\": syntax error\\r\\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Warning] Could not open chart: a\\nb\n"), std::string::npos) << text;
  ASSERT_EQ(log.Lines().size(), 3u);
  EXPECT_EQ(log.Lines()[2].message, "Could not open chart: a\\nb");  // observers see what is logged
}

TEST(Logger, FormatStringHasNoLengthLimit) {
  const std::string long_text(20000, 'x');
  EXPECT_EQ(FormatString("<%s>", long_text).size(), 20002u);
  EXPECT_EQ(FormatString("plain"), "plain");
  EXPECT_EQ(FormatString("100%"), "100%");  // no arguments: the text is taken literally
}

TEST(TaskTimer, LogsStartAndFinishAtInfo) {
  LogCapture log;
  const std::int64_t before = Platform::MonotonicNanoseconds();
  { TaskTimer timer("Sample"); }
  const std::int64_t bound = (Platform::MonotonicNanoseconds() - before) / 1000000;
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].message, "Starting task \"Sample\"");
  if (bound == 0) {
    EXPECT_EQ(log.Lines()[1].message, "Finished task \"Sample\" in  0 ms");
  } else {
    // A loaded machine (many test processes under one wine server) held the task up: the time
    // is still whole milliseconds, and no more than what passed around it.
    int reported = -1;
    ASSERT_EQ(std::sscanf(log.Lines()[1].message.c_str(), "Finished task \"Sample\" in  %d ms",
                          &reported),
              1)
        << log.Lines()[1].message;
    EXPECT_LE(reported, bound);
  }
  EXPECT_EQ(log.Lines()[1].severity, LogSeverity::Info);

  log.Clear();
  Logger::Instance().SetLogLevel(LogSeverity::Normal);
  { TaskTimer timer("Quiet"); }
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace

// A worker's lines are kept, not written, and reach the outputs only when replayed, in order
// and with their severities; a thread without a capture logs as before meanwhile.
TEST(LoggerCapture, KeepsAThreadsLinesUntilReplayedAndStopsAtItsLimit) {
  LogCapture log;
  Logger::Instance().SetLogLevel(LogSeverity::Normal);
  CapturedLog captured;
  std::thread worker([&captured] {
    ScopedLogCapture capture(captured);
    Log("first", LogSeverity::Warning);
    Log("below the level when replayed", LogSeverity::Info);
    Log("second", LogSeverity::Normal);
  });
  worker.join();
  Log("direct", LogSeverity::Error);
  ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
  captured.Replay();
  ASSERT_EQ(log.Lines().size(), 3u) << log.Dump();
  EXPECT_EQ(log.Lines()[1].message, "first");
  EXPECT_EQ(log.Lines()[1].severity, LogSeverity::Warning);
  EXPECT_EQ(log.Lines()[2].message, "second");
  EXPECT_EQ(log.Lines()[2].severity, LogSeverity::Normal);

  CapturedLog flood;
  {
    ScopedLogCapture capture(flood);
    const std::string line(1000, 'x');
    for (int i = 0; i < 2000; ++i) Log(line, LogSeverity::Warning);
  }
  EXPECT_TRUE(flood.overflowed);
  EXPECT_TRUE(flood.lines.empty());
  EXPECT_EQ(log.Lines().size(), 3u);
}
