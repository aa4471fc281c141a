// End-to-end runs of --verify on a row whose counts were edited into values a 32-bit read would
// misread (a score raised by 2^32, the largest 64-bit integer) or into values that are no integer
// at all (NULL, a text, a real): each differs, with its reason, and the CSV shows what is stored.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

// The fields of the one data line of a verify report without quoted cells.
std::vector<std::string> OnlyReportLine(const std::string& csv) {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // the header
  std::getline(in, line);
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == ',')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

TEST(VerifyStoredFieldsEndToEnd, EachCountIsComparedAsTheRowHoldsIt) {
  struct Case {
    const char* what;
    const char* set;          // empty: the row as the recovery run wrote it
    const char* storedCells;  // score, crit, near, miss as the CSV shows them
    const char* reason;
  };
  const Case cases[] = {
      {"as written", "", "10000000,10,0,0", ""},
      {"score raised by 2^32", "score = score + 4294967296", "4304967296,10,0,0",
       "differs in score"},
      {"crit NULL", "crit = NULL", "10000000,,0,0", "stored crit is NULL"},
      {"near 2^63-1", "near = 9223372036854775807", "10000000,10,9223372036854775807,0",
       "differs in near"},
      {"miss a text", "miss = 'zero'", "10000000,10,0,zero", "stored miss is not an integer"},
      {"score a real", "score = 10000000.5", "10000000.5,10,0,0", "stored score is not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    const ChartRow chart = AddChartFile(game, "song/chart.ksh", ChipChartKsh(10));
    IndexCharts(game, {chart});
    game.WriteReplay("replays/" + chart.hash + "/a.urf", Ratings(10, 0, 0));
    ASSERT_EQ(game.Run({"--no-wait"}).exitStatus, 0);
    if (*c.set) DbFile(game.File("maps.db")).Exec(std::string("UPDATE Scores SET ") + c.set);

    const std::string report = game.File("verify.csv");
    const ProgramRun run = game.Run({"--verify", "--no-wait", "--report", report});
    const std::vector<std::string> fields = OnlyReportLine(ReadFileBytes(report));
    ASSERT_EQ(fields.size(), 12u) << ReadFileBytes(report);
    const bool agrees = *c.reason == '\0';
    EXPECT_EQ(run.exitStatus, agrees ? 0 : 1) << run.output;
    EXPECT_EQ(fields[2], agrees ? "agrees" : "differs");
    EXPECT_EQ(fields[3] + "," + fields[4] + "," + fields[5] + "," + fields[6], c.storedCells);
    EXPECT_EQ(fields[7] + "," + fields[8] + "," + fields[9] + "," + fields[10], "10000000,10,0,0");
    EXPECT_EQ(fields[11], c.reason);
  }
}

}  // namespace
