#include <gtest/gtest.h>

#include "recovery/BatchLog.h"
#include "tests/support/LogCapture.h"

namespace {

std::vector<std::string> Messages(const LogCapture& log) {
  std::vector<std::string> messages;
  for (const LogCapture::Line& line : log.Lines()) messages.push_back(line.message);
  return messages;
}

// Nothing is printed while the batch is open; at its end every line comes out in order, the
// claims of stored scores only when the batch was committed. The level is the one of the moment
// a line was logged.
TEST(BatchLog, HoldsItsLinesUntilTheBatchEndsAndDropsItsClaimsWhenItFails) {
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "not committed");
    LogCapture log;
    BatchLog batch(4);
    batch.Begin();
    Log("No chart found for: abc", LogSeverity::Warning);
    const std::size_t mark = batch.Mark();
    Log("Recovered score 9000000 for Song - Artist : def", LogSeverity::Normal);
    batch.ClaimFrom(mark);
    Logger::Instance().SetLogLevel(LogSeverity::Warning);
    Log("dropped by the level of its moment", LogSeverity::Normal);
    Logger::Instance().SetLogLevel(LogSeverity::Debug);
    Log("Damaged replay file: x.urf", LogSeverity::Warning);
    EXPECT_TRUE(log.Lines().empty());

    batch.Release(committed);
    std::vector<std::string> expected = {"No chart found for: abc",
                                         "Recovered score 9000000 for Song - Artist : def",
                                         "Damaged replay file: x.urf"};
    if (!committed) expected.erase(expected.begin() + 1);
    EXPECT_EQ(Messages(log), expected);
    // Released, it holds nothing more: a line now is printed at once.
    Log("after the batch", LogSeverity::Warning);
    EXPECT_EQ(log.Lines().back().message, "after the batch");
  }
}

TEST(BatchLog, MoreThanItCanHoldIsOneWarning) {
  LogCapture log;
  BatchLog batch(4);
  batch.Begin();
  const std::string line(64 * 1024, 'x');
  for (std::size_t held = 0; held <= BatchLog::kLimitBytes; held += line.size())
    Log(line, LogSeverity::Warning);
  EXPECT_TRUE(log.Lines().empty());
  batch.Release(true);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Count(LogSeverity::Warning, "those lines were left out"), 1);
}

}  // namespace
