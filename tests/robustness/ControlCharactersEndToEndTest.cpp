// End-to-end runs of the built executable on text from the internet that holds control
// characters: a chart title and artist in maps.db, and replay file names. What the program prints
// and logs holds no control byte but its own line feeds (and the console colours it adds on a
// terminal, which these runs are not), so no such text can forge a line, and the CSV stays valid.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/GameFixtures.h"

namespace {

constexpr char kHostileTitle[] =
    "Evil\x1b]0;owned\x07\x1b[2J\x1b[31m\r[Error] forged\nRecovered scores from 999/999 "
    "replays.\xc2\x9b"
    "0m";

// The first byte that no data may bring to the output (C0 controls but the line feed, DEL, and
// the two-byte C1 controls of UTF-8), with what surrounds it; empty when there is none.
std::string FirstControlByte(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
#ifdef _WIN32
    // Standard output in text mode ends each of the program's own lines with CR LF.
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
#endif
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1)
      return "byte " + std::to_string(byte) + " at " + std::to_string(i) + ": " +
             text.substr(i > 40 ? i - 40 : 0, 80);
  }
  return "";
}

// Lines that begin like one of the program's own lines without being one.
int ForgedLines(const std::string& text) {
  int forged = 0;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    if (line.rfind("[Error]", 0) == 0 || line.rfind("Recovered scores from 999", 0) == 0 ||
        line.rfind("replays.", 0) == 0)
      ++forged;
  return forged;
}

// The records of a CSV text, each a list of its cells (RFC 4180: quoted cells may hold commas,
// doubled quotes and line breaks).
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        records.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        records.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\n') {
      records.emplace_back(1);
    } else {
      records.back().back() += c;
    }
  }
  if (records.back() == std::vector<std::string>(1)) records.pop_back();
  return records;
}

TEST(ControlCharacters, TitlesAndFileNamesFromDataForgeNoLineAndReachNoOutputRaw) {
  GameFolder game;
  const ChartRow chart =
      AddChartFile(game, "song/chart.ksh", ChipChartKsh(4), kHostileTitle, "Artist\x1b[8m\x07");
  IndexCharts(game, {chart});
  const std::string folder = "replays/" + chart.hash + "/";
  game.WriteReplay(folder + "1.urf", {2, 2, 2, 1});
  std::vector<std::string> hostileNames;
#ifndef _WIN32
  // Windows allows no control character in a file name. A damaged replay is named by its path.
  hostileNames = {"\x1b[2J\x1b]0;owned\x07.urf", "x\r\n[Error] forged\n.urf",
                  "\x9b"
                  "31m.urf"};
  for (const std::string& name : hostileNames) game.WriteReplayWithCount(folder + name, 9, {2});
#endif
  const std::string report = game.File("report.csv");

  const ProgramRun run = game.Run({"--no-wait", "--report", report});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const std::string log = game.LogText();
  for (const std::string* text : {&run.output, &log}) {
    EXPECT_EQ(FirstControlByte(*text), "") << *text;
    EXPECT_EQ(ForgedLines(*text), 0) << *text;
    // Named, escaped: the stored play's chart and each damaged replay.
    EXPECT_NE(text->find("Evil\\x1b]0;owned\\x07\\x1b[2J\\x1b[31m\\r[Error] forged\\nRecovered "
                         "scores from 999/999 replays.\\u009b0m"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("Artist\\x1b[8m\\x07"), std::string::npos) << *text;
    if (!hostileNames.empty()) {
      EXPECT_NE(text->find("\\x1b[2J\\x1b]0;owned\\x07.urf"), std::string::npos) << *text;
      EXPECT_NE(text->find("x\\r\\n[Error] forged\\n.urf"), std::string::npos) << *text;
      EXPECT_NE(text->find("\\x9b31m.urf"), std::string::npos) << *text;
    }
  }
  EXPECT_NE(run.output.find("Recovered scores from 1/" + std::to_string(1 + hostileNames.size()) +
                            " replays."),
            std::string::npos)
      << run.output;

  // The CSV keeps the names as they are, quoted where they must be: one record per replay, each
  // of the header's cells.
  const auto records = ParseCsv(ReadFileBytes(report));
  ASSERT_EQ(records.size(), 2 + hostileNames.size()) << ReadFileBytes(report);
  for (const auto& record : records) EXPECT_EQ(record.size(), records[0].size()) << record[0];
  for (const std::string& name : hostileNames) {
    bool found = false;
    for (const auto& record : records) found = found || record[0].find(name) != std::string::npos;
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
