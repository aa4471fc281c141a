// The game-folder generator: its folders must be what the benchmark and the demo claim they are,
// a maps.db that really indexes the chart files and replays that fit their charts exactly, and
// the same folder for the same options.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "beatmap/Beatmap.h"
#include "database/ChartHash.h"
#include "database/SqlDatabase.h"
#include "recovery/ChartScorer.h"
#include "shared/DiskFile.h"
#include "shared/FileStream.h"
#include "tests/support/GameFolder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tools/GameFolderWriter.h"

namespace {

namespace fs = std::filesystem;

// Converts the file clock to system time and cuts it to whole seconds, the unit in which the
// generator dates its files and fills the lwt column, so the values can be compared for equality.
std::int64_t ModificationSeconds(const std::string& path) {
  const auto time = std::chrono::file_clock::to_sys(fs::last_write_time(path));
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Reads the record count from a replay's first four bytes. The generator stores it low byte first
// and memcpy takes it in host order, so the two agree on a little-endian machine. A shorter file
// counts as 0 records, and the caller's size check (4 + 20 * 0 = 4 bytes) then fails for it.
std::uint32_t ReplayCount(const std::string& bytes) {
  std::uint32_t count = 0;
  if (bytes.size() >= 4) std::memcpy(&count, bytes.data(), 4);
  return count;
}

struct IndexedChart {
  std::string path;
  std::string title;
  std::int64_t lwt = 0;
};

// Rows are keyed by hash, so two charts with the same bytes would collapse into one entry and the
// callers' counts would come out short. Opening is checked with EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::map<std::string, IndexedChart> ChartsByHash(const std::string& databasePath) {
  std::map<std::string, IndexedChart> charts;
  SqlDatabase database;
  EXPECT_TRUE(database.Open(databasePath));
  SqlStatement rows = database.Query("SELECT hash, path, title, lwt FROM Charts");
  while (rows.StepRow()) {
    charts[rows.TextColumn(0)] = {rows.TextColumn(1), rows.TextColumn(2), rows.Int64Column(3)};
  }
  return charts;
}

// Every file below folder but maps.db (whose header carries its own timestamps), by relative path.
std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "maps.db") continue;
    const std::string path = entry.path().string();
    // Keys are relative so that folders at different roots compare equal. The value joins the
    // bytes and the modification time, so a file that differs only in its date counts as
    // different.
    files[fs::relative(entry.path(), folder).string()] =
        ReadFileBytes(path) + "@" + std::to_string(ModificationSeconds(path));
  }
  return files;
}

// Writes the folder; generating must not log a single warning.
void WriteFolder(const std::string& folder, const GameFolderOptions& options,
                 GameFolderSummary& summary) {
  // ASSERT needs a void function, which is why the summary comes back through a parameter. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  LogCapture log;
  ASSERT_TRUE(WriteGameFolder(folder, options, summary)) << log.Dump();
  EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
}

TEST(GameFolderWriter, DemoFolderIndexesItsChartsAndEveryKnownReplayIsRecovered) {
  GameFolder game;
  GameFolderOptions options;
  options.demo = true;
  GameFolderSummary summary;
  WriteFolder(game.Path(), options, summary);
  LogCapture quiet;

  const std::map<std::string, IndexedChart> charts = ChartsByHash(game.File("maps.db"));
  // The demo plan has three songs with 2, 1 and 1 charts.
  ASSERT_EQ(charts.size(), 4u);
  int binaryMaps = 0;
  std::map<std::string, std::uint32_t> maxHitScores;
  for (const auto& [hash, chart] : charts) {
    SCOPED_TRACE(chart.path);
    const std::string bytes = ReadFileBytes(chart.path);
    // The hash covers the file's bytes as they lie on disk, so for the binary map it is taken
    // after the conversion from KSH.
    EXPECT_EQ(HashBytes(bytes.data(), bytes.size()), hash);
    EXPECT_EQ(ModificationSeconds(chart.path), chart.lwt);
    if (bytes.rfind("FXMM", 0) == 0) ++binaryMaps;
    // The Shift-JIS title reaches maps.db as the loader decodes it.
    if (chart.title == "テスト曲") {
      // The file keeps the raw Shift-JIS bytes while maps.db holds UTF-8, so both sides of the
      // decoding are checked.
      EXPECT_NE(bytes.find("title=\x83\x65\x83\x58\x83\x67\x8b\xc8\r\n"), std::string::npos);
    }
    const ChartScore score = ScoreChartFile(chart.path);
    ASSERT_EQ(score.outcome, ChartLoadOutcome::Scored);
    maxHitScores[hash] = score.maxHitScore;
  }
  EXPECT_EQ(binaryMaps, 1);
  EXPECT_EQ(std::count_if(charts.begin(), charts.end(),
                          [](const auto& chart) { return chart.second.title == "テスト曲"; }),
            1);

  // Each replay holds one record per scorable item of its chart; one names an unknown chart.
  std::map<std::string, std::uint32_t> counts;
  int unknown = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game.File("replays"))) {
    if (!entry.is_regular_file()) continue;
    // Replays lie at replays/<chart hash>/<n>.urf, so the parent folder's name tells which chart
    // was played.
    const std::string hash = entry.path().parent_path().filename().string();
    const std::string bytes = ReadFileBytes(entry.path().string());
    const std::uint32_t count = ReplayCount(bytes);
    // A four-byte count, then 20 bytes per record: the replay of the unknown chart has 300 records
    // and takes 6004 bytes.
    EXPECT_EQ(bytes.size(), 4 + 20ull * count) << entry.path();
    // Looked up with count(), since operator[] would insert the unknown hash and make it look
    // known from then on.
    if (maxHitScores.count(hash) == 0) {
      ++unknown;
      continue;
    }
    // A critical hit is worth 2, so the best possible hit score is twice the number of items: a
    // maximum of 600 means 300 records.
    EXPECT_EQ(count, maxHitScores[hash] / 2) << entry.path();
    // The first play is dated at least one day and ten minutes after the chart file.
    EXPECT_GT(ModificationSeconds(entry.path().string()), charts.at(hash).lwt) << entry.path();
    counts[entry.path().string()] = count;
  }
  EXPECT_EQ(unknown, 1);
  // Each of the four charts draws two or three replays from the seed, here 3 + 3 + 3 + 2. The
  // twelfth replay in the summary is the one of the unknown chart. A change to the seed or to the
  // order of random draws can change these numbers.
  ASSERT_EQ(counts.size(), 11u);
  EXPECT_EQ(summary.replays, 12);

  const ProgramRun run = game.Run();
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("Recovered scores from 11/12 replays."), std::string::npos)
      << run.output;
  // The generator inserts only into Folders and Charts, so the Scores rows read here come from the
  // run above.
  SqlDatabase database;
  ASSERT_TRUE(database.Open(game.File("maps.db")));
  SqlStatement scores = database.Query("SELECT replay, crit, near, miss, timestamp FROM Scores");
  int rows = 0;
  while (scores.StepRow()) {
    ++rows;
    const std::string replay = scores.TextColumn(0);
    SCOPED_TRACE(replay);
    // The replay column must hold the very path string found by walking the folder. This also
    // guards the counts[replay] below, which would otherwise insert a zero.
    ASSERT_EQ(counts.count(replay), 1u);
    // Ratings are 0, 1 or 2 only, so every record is a crit, a near or a miss.
    EXPECT_EQ(scores.IntColumn(1) + scores.IntColumn(2) + scores.IntColumn(3),
              static_cast<std::int32_t>(counts[replay]));
    EXPECT_EQ(scores.Int64Column(4), ModificationSeconds(replay));
  }
  EXPECT_EQ(rows, 11);
}

TEST(GameFolderWriter, SameOptionsWriteTheSameFilesAndAnotherSeedOtherCharts) {
  GameFolderOptions options;
  // Songs cycle through 1, 2, 3 and 4 difficulties, so six charts make three songs (1 + 2 + 3),
  // and two replays each make twelve.
  options.charts = 6;
  options.replaysPerChart = 2;
  options.seed = 7;
  TempFolder first, second, reseeded;
  GameFolderSummary summary;
  WriteFolder(first.Path(), options, summary);
  EXPECT_EQ(summary.charts, 6);
  EXPECT_EQ(summary.replays, 12);
  WriteFolder(second.Path(), options, summary);
  options.seed = 8;
  WriteFolder(reseeded.Path(), options, summary);

  const std::map<std::string, std::string> files = FolderFiles(first.Path());
  // Charts and replays only: maps.db is skipped, and there is no marker because these folders are
  // written without being prepared or sealed.
  EXPECT_EQ(files.size(), 6u + 12u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print the contents of whole files.
  EXPECT_TRUE(files == FolderFiles(second.Path()));
  std::set<std::string> hashes, otherHashes;
  for (const auto& [hash, chart] : ChartsByHash(first.File("maps.db"))) hashes.insert(hash);
  for (const auto& [hash, chart] : ChartsByHash(second.File("maps.db"))) otherHashes.insert(hash);
  // Hashes are compared instead of rows because the path column contains the temporary folder's
  // own name.
  EXPECT_EQ(hashes, otherHashes);
  for (const auto& [hash, chart] : ChartsByHash(reseeded.File("maps.db")))
    EXPECT_EQ(hashes.count(hash), 0u);
}

TEST(GameFolderWriter, BenchmarkChartsLastTwoToThreeMinutesAndUseEveryKindOfNote) {
  GameFolderOptions options;
  options.charts = 16;
  options.replaysPerChart = 1;
  TempFolder folder;
  GameFolderSummary summary;
  WriteFolder(folder.Path(), options, summary);
  // Sixteen charts are numbered 0 to 15 and a binary map falls where the number modulo 10 is 7, so
  // only chart 7 is one. With fewer than eight charts the first check would fail.
  EXPECT_GE(summary.binaryCharts, 1);
  EXPECT_LT(summary.binaryCharts, summary.charts);

  int withTempoChanges = 0, withFxHolds = 0, withFxChips = 0, withWideLasers = 0;
  for (const auto& [hash, chart] : ChartsByHash(folder.File("maps.db"))) {
    SCOPED_TRACE(chart.path);
    DiskFile file;
    ASSERT_TRUE(file.OpenRead(chart.path));
    FileReader reader(file);
    Beatmap beatmap;
    LogCapture log;
    ASSERT_TRUE(beatmap.Load(reader, false));
    EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();
    int chips = 0, holds = 0, slams = 0, laserSegments = 0, fxHolds = 0, fxChips = 0, wide = 0;
    std::int32_t end = 0;
    for (const auto& object : beatmap.GetObjects()) {
      // Indexes 0 to 3 are the ordinary buttons and higher ones the FX buttons; holds are split
      // the same way.
      if (const auto* button = object->As<ButtonObject>()) (button->index < 4 ? chips : fxChips)++;
      if (const auto* hold = object->As<HoldObject>()) (hold->index < 4 ? holds : fxHolds)++;
      if (const auto* laser = object->As<LaserObject>()) {
        ++laserSegments;
        // A slam is a laser segment too, so it is counted in both totals.
        if (laser->IsInstant()) ++slams;
        if (laser->flags & LaserObject::Extended) ++wide;
      }
      if (const auto* event = object->As<EventObject>(); event && event->key == EventKey::ChartEnd)
        end = event->time;
    }
    EXPECT_GT(chips, 100);
    EXPECT_GT(holds, 5);
    EXPECT_GT(laserSegments, 20);
    EXPECT_GT(slams, 3);
    // Times are in milliseconds. Song 1 is planned at 100 BPM for 120 s, which gives 120 * 100 /
    // 240 = 50 measures of 2.4 s. Plans run from 120 to 177 s, and the bounds leave room for
    // rounding to whole measures and for tempo changes. Without a ChartEnd event, end stays 0 and
    // the lower bound fails.
    const std::int32_t length = end - beatmap.timingPoints.front()->time;
    EXPECT_GE(length, 110'000);
    EXPECT_LE(length, 200'000);
    withTempoChanges += beatmap.timingPoints.size() > 2 ? 1 : 0;
    withFxHolds += fxHolds > 0 ? 1 : 0;
    withFxChips += fxChips > 0 ? 1 : 0;
    withWideLasers += wide > 0 ? 1 : 0;
  }
  // Among the seven songs that sixteen charts need, only the third (profile 2) is planned with a
  // second tempo, so one chart is enough here, while FX notes must appear in more than half of the
  // charts.
  EXPECT_GT(withTempoChanges, 0);
  EXPECT_GT(withFxHolds, 8);
  EXPECT_GT(withFxChips, 8);
  EXPECT_GT(withWideLasers, 0);
}

// Every file below folder, the marker included, with its bytes.
std::map<std::string, std::string> EveryFile(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[entry.path().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

// The order matters: preparing clears what an earlier run listed and leaves an empty marker,
// writing needs maps.db to be absent because it accepts only a newly created database, and sealing
// lists the files that are there by then.
void WriteSealedDemo(const std::string& folder) {
  GameFolderOptions options;
  options.demo = true;
  GameFolderSummary summary;
  ASSERT_TRUE(PrepareOutputFolder(folder));
  WriteFolder(folder, options, summary);
  ASSERT_TRUE(SealOutputFolder(folder));
}

TEST(GameFolderWriter, WritesOnlyIntoNewEmptyOrItsOwnFolders) {
  TempFolder root;
  const std::string missing = root.File("new/game");
  EXPECT_TRUE(PrepareOutputFolder(missing));
  EXPECT_TRUE(fs::is_directory(missing));
  const std::string empty = root.File("empty");
  ASSERT_TRUE(MakeFolders(empty));
  EXPECT_TRUE(PrepareOutputFolder(empty));

  // A folder this program wrote is emptied, to its marker, and can be written again.
  WriteSealedDemo(missing);
  EXPECT_TRUE(PrepareOutputFolder(missing));
  // The one entry left is the marker, now empty. An empty marker is accepted as a prepared folder,
  // so the next write can prepare it once more.
  EXPECT_EQ(std::distance(fs::directory_iterator(missing), fs::directory_iterator()), 1);
  WriteSealedDemo(missing);
}

TEST(GameFolderWriter, RefusesAFolderHoldingAnythingItDidNotWriteAndRemovesNothing) {
  // What this program did to the folder before someone put a file there.
  enum class Before { Nothing, Prepared, Sealed };
  struct Case {
    const char* name;
    Before before;
    const char* file;  // relative to the folder
  };
  // The cases stop at different checks. With no marker, or one lacking the expected header, the
  // list cannot be read. In a sealed folder the added file is not on the list, even deep inside
  // replays. After preparing alone the marker is empty, so it vouches for no file at all.
  const Case cases[] = {
      {"someone else's game folder", Before::Nothing, "maps.db"},
      {"a file added to a written folder", Before::Sealed, "notes.txt"},
      {"a replay added beside written ones", Before::Sealed, "replays/mine/1.urf"},
      {"a marker this program did not write", Before::Nothing, ".made-by-make-game-folder"},
      {"a folder whose writing stopped before it was sealed", Before::Prepared, "maps.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const std::string folder = root.File("game");
    if (c.before == Before::Sealed) WriteSealedDemo(folder);
    if (c.before == Before::Prepared) {
      ASSERT_TRUE(PrepareOutputFolder(folder));
    }
    // Also creates the folder itself in the cases where nothing was done before.
    ASSERT_TRUE(WriteFileBytes(folder + "/" + c.file, std::string("precious")));
    // Taken after the extra file is in place and with the marker included, so the last check shows
    // that a refusal neither removes nor rewrites anything.
    const std::map<std::string, std::string> before = EveryFile(folder);

    LogCapture log;
    EXPECT_FALSE(PrepareOutputFolder(folder));
    // One Error line naming the folder, and no other line beside it. The capture starts after the
    // setup, so messages from writing the demo do not count.
    EXPECT_EQ(log.Count(LogSeverity::Error, folder), 1) << log.Dump();
    EXPECT_EQ(log.Lines().size(), 1u) << log.Dump();
    EXPECT_TRUE(EveryFile(folder) == before);
  }
}

}  // namespace
