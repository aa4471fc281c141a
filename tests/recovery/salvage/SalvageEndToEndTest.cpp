// End-to-end runs of --salvage on maps.db files that the test damages itself, the way disks and
// crashes damage them: each damaged file is kept byte for byte, the new maps.db is sound at
// version 14 and holds at least the rows SQLite's own shell recovers from the same file, and the
// run then stores every replay exactly once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>

#include "database/DatabaseUpgrade.h"
#include "tests/support/DbFixture.h"
#include "tests/support/GameFixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPageSize = 4096;
constexpr int kCharts = 10;
constexpr int kReplaysPerChart = 60;

std::vector<std::string> FilesNamed(const GameFolder& game, const std::string& part) {
  std::vector<std::string> files;
  for (const std::string& name : EntriesOf(game.Path()))
    if (name.find(part) != std::string::npos) files.push_back(game.File(name));
  return files;
}

void RemoveFilesNamed(const GameFolder& game, const std::string& part) {
  for (const std::string& file : FilesNamed(game, part)) fs::remove(FileSystemPath(file));
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

void ZeroPage(std::string& bytes, std::uint32_t page) {
  const std::size_t start = (page - 1) * kPageSize;
  ASSERT_LE(start + kPageSize, bytes.size());
  std::fill(bytes.begin() + start, bytes.begin() + start + kPageSize, '\0');
}

// A game folder whose replays are all stored in maps.db by a normal run, with no copy beside it.
class StoredGame {
 public:
  StoredGame() {
    std::vector<ChartRow> charts;
    for (int c = 0; c < kCharts; ++c)
      charts.push_back(AddChartFile(game, "chart" + std::to_string(c) + ".ksh",
                                    ChipChartKsh(200 + c, "Song " + std::to_string(c))));
    IndexCharts(game, charts);
    for (int c = 0; c < kCharts; ++c) {
      for (int r = 0; r < kReplaysPerChart; ++r) {
        const int near = r % 30, miss = r % 7;
        replays.push_back(
            game.WriteReplay("replays/" + charts[c].hash + "/" + std::to_string(r) + ".urf",
                             Ratings(200 + c - near - miss, near, miss)));
      }
    }
    const ProgramRun run = game.Run({"--no-wait"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    RemoveFilesNamed(game, ".before-recovery");
    good = ReadFileBytes(game.File("maps.db"));
    DbFile db(game.File("maps.db"));
    scoresRoot = static_cast<std::uint32_t>(
        db.Int("SELECT rootpage FROM sqlite_master WHERE name = 'Scores'"));
  }

  GameFolder game;
  std::vector<std::string> replays;
  std::string good;  // maps.db with every replay stored
  std::uint32_t scoresRoot = 0;
};

// The rows the archive's own shell recovers from the file (a copy is read: the shell may write
// what it opens), in the five tables and its lost-and-found table; -1 when there is no shell.
std::int64_t RowsTheShellRecovers(const std::string& damaged, const TempFolder& scratch) {
#ifdef SQLITE_SHELL_EXE
  const std::string copy = scratch.File("shell-source.db");
  fs::copy_file(damaged, copy);
  if (fs::exists(damaged + "-wal")) fs::copy_file(damaged + "-wal", copy + "-wal");
  const std::string recovered = scratch.File("shell-recovered.db");
  const std::string shell = ShellQuote(SQLITE_SHELL_EXE);
  const std::string command = shell + " " + ShellQuote(copy) +
                              " '.recover --lost-and-found shell_lost' 2>/dev/null | " + shell +
                              " " + ShellQuote(recovered) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  DbFile db(recovered);
  std::int64_t rows = 0;
  for (const std::string& table : db.Tables())
    if (table == "Scores" || table == "Charts" || table == "Folders" || table == "Collections" ||
        table == "shell_lost")
      rows += db.Int("SELECT count(*) FROM " + table);
  return rows;
#else
  return -1;
#endif
}

TEST(SalvageEndToEnd, EveryKindOfDamageIsKeptSalvagedAndThenRecovered) {
  StoredGame stored;
  GameFolder& game = stored.game;
  const std::string mapsDb = game.File("maps.db");
  struct Case {
    const char* what;
    // Damages the bytes of the good file; may write a -wal beside maps.db.
    std::function<void(std::string&)> damage;
    bool everyScoreBack = false;  // no row of Scores is lost, only the pages leading to them
  };
  const Case cases[] = {
      {"a zeroed leaf page of Scores",
       [&](std::string& bytes) {
         // The right-most child of the interior root page.
         const std::size_t root = (stored.scoresRoot - 1) * kPageSize;
         ASSERT_EQ(bytes[root], '\x05') << "Scores needs an interior root page";
         ZeroPage(bytes, BigEndian32(bytes, root + 8));
       }},
      {"a zeroed interior page", [&](std::string& bytes) { ZeroPage(bytes, stored.scoresRoot); },
       true},
      {"a zeroed schema page", [&](std::string& bytes) { ZeroPage(bytes, 1); }, true},
      {"a file cut to 60 %", [&](std::string& bytes) { bytes.resize(bytes.size() * 6 / 10); }},
      {"random bytes over some pages",
       [&](std::string& bytes) {
         std::mt19937 random(7);
         for (std::size_t page = 9; page * kPageSize < bytes.size(); page += 9)
           for (std::size_t i = 0; i < kPageSize; ++i)
             bytes[(page - 1) * kPageSize + i] = static_cast<char>(random());
       }},
      {"a zeroed header", [&](std::string& bytes) { std::fill_n(bytes.begin(), 100, '\0'); }, true},
      {"a WAL file beside it",
       [&](std::string& bytes) {
         // The game's last commit lies in the -wal alone: a collection entry that only the
         // -wal holds must come back.
         TempFolder source;
         const std::string file = source.File("maps.db");
         WriteFileBytes(file, bytes);
         {
           DbFile db(file);
           db.Exec("PRAGMA journal_mode = WAL");
           db.Exec("PRAGMA wal_autocheckpoint = 0");
           db.Exec("INSERT INTO Collections(collection, folderid) VALUES('Favourites', 1)");
           // Copied while the connection is open: closing it would fold the -wal in.
           bytes = ReadFileBytes(file);
           WriteFileBytes(mapsDb + "-wal", ReadFileBytes(file + "-wal"));
         }
         const std::size_t root = (stored.scoresRoot - 1) * kPageSize;
         ZeroPage(bytes, BigEndian32(bytes, root + 8));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveFilesNamed(game, "maps.db");
    std::string damaged = stored.good;
    c.damage(damaged);
    WriteFileBytes(mapsDb, damaged);
    const bool withWal = fs::exists(FileSystemPath(mapsDb + "-wal"));
    const std::string wal = withWal ? ReadFileBytes(mapsDb + "-wal") : "";
    TempFolder scratch;
    const std::int64_t shellRows = RowsTheShellRecovers(mapsDb, scratch);

    const ProgramRun run = game.Run({"--salvage", "--no-wait"});
    EXPECT_EQ(run.exitStatus, 0) << run.output;

    // The damaged file, byte for byte, with its -wal.
    const std::vector<std::string> kept = FilesNamed(game, ".damaged");
    ASSERT_EQ(kept.size(), withWal ? 2u : 1u) << run.output;
    EXPECT_TRUE(ReadFileBytes(kept[0]) == damaged);
    if (withWal) {
      EXPECT_TRUE(ReadFileBytes(kept[0] + "-wal") == wal);
    }
    for (const char* companion : {"-wal", "-shm", "-journal"})
      EXPECT_FALSE(fs::exists(FileSystemPath(mapsDb + companion))) << companion;

    // What it got, in plain words, and at least what SQLite's own shell gets.
    std::smatch counts;
    const std::regex said(
        "Salvaged from the damaged maps\\.db: (\\d+) scores, (\\d+) charts, (\\d+) folders, "
        "(\\d+) collection entries; the damaged file is kept as (.*maps\\.db_[^ ]+\\.damaged)");
    ASSERT_TRUE(std::regex_search(run.output, counts, said)) << run.output;
    EXPECT_EQ(fs::path(counts[5].str()).filename(), fs::path(kept[0]).filename());
    std::int64_t salvaged = 0;
    for (int i = 1; i <= 4; ++i) salvaged += std::stoll(counts[i].str());
    DbFile db(mapsDb);
    for (const std::string& table : db.Tables())
      if (table == "LostAndFound") salvaged += db.Int("SELECT count(*) FROM LostAndFound");
    if (shellRows >= 0) {
      EXPECT_EQ(salvaged, shellRows) << run.output;
    }
    // Rows no table leads to any more are put back where they belong.
    if (c.everyScoreBack) {
      EXPECT_EQ(counts[1].str(), std::to_string(stored.replays.size())) << run.output;
    }
    EXPECT_GT(std::stoll(counts[1].str()), 0) << run.output;
    if (withWal) {
      EXPECT_EQ(counts[4].str(), "1");
    }

    // A sound file at version 14 that holds every replay once.
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Int("SELECT version FROM Database"), 14);
    EXPECT_EQ(db.Int("SELECT count(*) FROM Scores"),
              static_cast<std::int64_t>(stored.replays.size()));
    EXPECT_EQ(db.Int("SELECT count(DISTINCT replay) FROM Scores"),
              static_cast<std::int64_t>(stored.replays.size()));
  }
}

// A small game folder: one chart, its replays stored but for the last unstored ones.
struct SmallGame {
  explicit SmallGame(int stored, int unstored) {
    chart = AddChartFile(game, "song.ksh", ChipChartKsh(20));
    IndexCharts(game, {chart});
    for (int r = 0; r < stored + unstored; ++r) {
      if (r == stored) {
        EXPECT_EQ(game.Run({"--no-wait"}).exitStatus, 0);
        RemoveFilesNamed(game, ".before-recovery");
      }
      game.WriteReplay("replays/" + chart.hash + "/" + std::to_string(r) + ".urf",
                       Ratings(20 - r, r, 0));
    }
  }
  void ZeroHeader() const {
    std::string bytes = ReadFileBytes(game.File("maps.db"));
    std::fill_n(bytes.begin(), 100, '\0');
    WriteFileBytes(game.File("maps.db"), bytes);
  }

  GameFolder game;
  ChartRow chart;
};

TEST(SalvageEndToEnd, ASoundDatabaseIsSaidToBeSoundAndTheRunGoesOnAsANormalOne) {
  SmallGame small(2, 1);
  const std::string before = ReadFileBytes(small.game.File("maps.db"));
  const ProgramRun run = small.game.Run({"--salvage", "--no-wait"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("maps.db is sound"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Recovered scores from 1/3 replays."), std::string::npos) << run.output;
  EXPECT_TRUE(FilesNamed(small.game, ".damaged").empty());
}

// The preview names what a real run would salvage and store, and changes nothing; the real run
// then does so, and --verify finds every salvaged and new score in agreement with its replay.
TEST(SalvageEndToEnd, ADryRunForeseesTheSalvageAndVerifyAgreesWithItsResult) {
  SmallGame small(3, 2);
  small.ZeroHeader();
  const std::string damaged = ReadFileBytes(small.game.File("maps.db"));
  const std::vector<std::string> filesBefore = EntriesOf(small.game.Path());

  const ProgramRun preview = small.game.Run({"--dry-run", "--salvage", "--no-wait"});
  EXPECT_EQ(preview.exitStatus, 0) << preview.output;
  EXPECT_NE(preview.output.find("Dry run: would salvage from the damaged maps.db: 3 scores, 1 "
                                "charts, 1 folders, 0 collection entries"),
            std::string::npos)
      << preview.output;
  EXPECT_NE(preview.output.find("would recover scores from 2/5 replays"), std::string::npos)
      << preview.output;
  EXPECT_TRUE(ReadFileBytes(small.game.File("maps.db")) == damaged);
  std::vector<std::string> filesAfter = EntriesOf(small.game.Path());
  std::erase_if(filesAfter, [](const std::string& name) { return name.rfind("log_", 0) == 0; });
  std::vector<std::string> expected = filesBefore;
  std::erase_if(expected, [](const std::string& name) { return name.rfind("log_", 0) == 0; });
  EXPECT_EQ(filesAfter, expected);

  // Names a copy of this second or the next few could take: they are not the tool's to replace.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  std::vector<std::string> taken;
  for (std::int64_t second = now - 1; second <= now + 3; ++second) {
    taken.push_back(small.game.File("maps.db_" + LocalTimeStamp(second) + ".damaged"));
    WriteFileBytes(taken.back(), "the player's own file");
  }
  // What an interrupted salvage left under its temporary name.
  WriteFileBytes(small.game.File("maps.db.score-recovery-partial"), "cut short");
  const ProgramRun run = small.game.Run({"--salvage", "--no-wait"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("Salvaged from the damaged maps.db: 3 scores, 1 charts, 1 folders, 0 "
                            "collection entries; the damaged file is kept as "),
            std::string::npos)
      << run.output;
  for (const std::string& file : taken) EXPECT_EQ(ReadFileBytes(file), "the player's own file");
  ASSERT_EQ(FilesNamed(small.game, ".damaged").size(), taken.size() + 1);
  EXPECT_NE(run.output.find("Recovered scores from 2/5 replays."), std::string::npos) << run.output;
  const ProgramRun verify = small.game.Run({"--verify", "--no-wait"});
  EXPECT_EQ(verify.exitStatus, 0) << verify.output;
  EXPECT_NE(verify.output.find("Verified 5 stored scores: 5 agree"), std::string::npos)
      << verify.output;
}

TEST(SalvageEndToEnd, AFileWithNothingReadableIsLeftAsItWasWithOneError) {
  SmallGame small(1, 1);
  const std::string noise(3 * 4096, '\x5a');
  WriteFileBytes(small.game.File("maps.db"), noise);
  const ProgramRun run = small.game.Run({"--salvage", "--no-wait"});
  EXPECT_EQ(run.exitStatus, 3) << run.output;
  EXPECT_EQ(CountOccurrences(run.output, "[Error]"), 1) << run.output;
  EXPECT_NE(run.output.find("Nothing could be salvaged from"), std::string::npos) << run.output;
  EXPECT_TRUE(ReadFileBytes(small.game.File("maps.db")) == noise);
  EXPECT_TRUE(FilesNamed(small.game, ".damaged").empty());
  EXPECT_TRUE(FilesNamed(small.game, "partial").empty());
}

TEST(SalvageEndToEnd, AnOlderDamagedFileIsSalvagedAtItsVersionAndThenUpgraded) {
  GameFolder game;
  const ChartRow chart = AddChartFile(game, "song.ksh", ChipChartKsh(20));
  WriteVersion13Database(game, {chart});
  std::string bytes = ReadFileBytes(game.File("maps.db"));
  std::fill_n(bytes.begin(), 100, '\0');
  WriteFileBytes(game.File("maps.db"), bytes);
  game.WriteReplay("replays/" + chart.hash + "/new.urf", Ratings(18, 2, 0));

  const ProgramRun run = game.Run({"--salvage", "--no-wait"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("Salvaged from the damaged maps.db: 1 scores, 1 charts, 1 folders"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("at version 13, as the damaged one was"), std::string::npos)
      << run.output;
  // The upgrade's backup, and beside it the record --undo checks.
  EXPECT_EQ(FilesNamed(game, ".bak").size(), 2u) << run.output;
  EXPECT_EQ(FilesNamed(game, ".bak.record").size(), 1u) << run.output;
  DbFile db(game.File("maps.db"));
  EXPECT_EQ(db.Int("SELECT version FROM Database"), 14);
  EXPECT_EQ(db.Int("SELECT count(*) FROM Scores"), 2);
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

}  // namespace
