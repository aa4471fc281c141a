#include "tools/GameFolderWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "beatmap/Beatmap.h"
#include "beatmap/BeatmapPlayback.h"
#include "beatmap/ScoreCalculator.h"
#include "database/ChartDatabase.h"
#include "database/ChartHash.h"
#include "database/SqlDatabase.h"
#include "shared/DiskFile.h"
#include "shared/Logger.h"
#include "shared/MemoryStream.h"
#include "tools/KshWriter.h"
#include "tools/SeededRandom.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr std::int64_t kFirstChartDate = 1514764800;  // 2018-01-01 00:00:00 UTC
constexpr std::size_t kHitRecordSize = 20;
// Left in every folder this program writes, listing the files it wrote there: those, and only
// those, may be removed to write the folder again.
constexpr char kMarkerName[] = ".made-by-make-game-folder";
constexpr char kMarkerHeader[] =
    "make-game-folder wrote the files below; it removes exactly these before writing here again.\n";

struct Difficulty {
  const char* kshName;  // the header's "difficulty" value
  const char* name;     // Charts.diff_name
  const char* shortName;
  const char* fileStem;
  int lowestLevel;
  int highestLevel;
};

const Difficulty kDifficulties[] = {
    {"light", "Light", "LT", "lt", 1, 6},
    {"challenge", "Challenge", "CH", "ch", 7, 12},
    {"extended", "Extended", "EX", "ex", 13, 17},
    {"infinite", "Infinite", "IN", "in", 17, 20},
};

// Japanese names in Shift-JIS, as many charts carry them; maps.db gets the loader's UTF-8.
const std::vector<std::string> kShiftJisTitles = {
    "\x83\x65\x83\x58\x83\x67\x8b\xc8",                  // test song
    "\x89\xc4\x82\xcc\x90\xaf\x8b\xf3",                  // summer starry sky
    "\x8d\xf7\x90\x46\x83\x81\x83\x82\x83\x8a\x81\x5b",  // cherry-coloured memory
    "\x93\x8c\x8b\x9e\x83\x69\x83\x43\x83\x67",          // Tokyo night
};
const std::string kShiftJisComposer = "\x83\x66\x83\x82\x8d\xec\x8b\xc8\x89\xc6";

struct ChartPlan {
  KshChartPlan ksh;
  const Difficulty* difficulty = nullptr;
  int diffIndex = 0;
  bool binary = false;
  std::uint64_t seed = 0;
};

struct SongPlan {
  std::string folderName;
  std::vector<ChartPlan> charts;
  int replaysPerChart = 0;  // 0: two or three, chosen per chart
};

// One Charts row, gathered while the chart files are written.
struct ChartRow {
  int folderIndex = 0;
  std::string path;
  BeatmapSettings settings;  // as the game's loader reads the file (text in UTF-8)
  const Difficulty* difficulty = nullptr;
  int diffIndex = 0;
  std::int64_t lwt = 0;
  std::string hash;
  std::uint32_t maxHitScore = 0;
  std::int32_t lengthMs = 0;
  std::string folder;
};

std::string Numbered(const char* format, int number) {
  char text[64];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

// Benchmark songs follow a cycle of kProfiles profiles (tempo, length, tempo changes, number of
// difficulties, levels, title encoding): every 50 charts (5 songs each of 1, 2, 3 and 4
// difficulties) have the same mix, so a small folder costs per replay what a large one does;
// only the notes themselves are random.
constexpr int kProfiles = 20;
constexpr int kBinaryEvery = 10;  // one chart in ten is a binary map

KshChartPlan SongBasics(SeededRandom& random, int song) {
  const int profile = (song - 1) % kProfiles;
  KshChartPlan plan;
  const int encoding = profile % 10;
  if (encoding == 1 || encoding == 4 || encoding == 8) {
    plan.title = random.Pick(kShiftJisTitles) + Numbered(" %d", song);
    plan.artist = kShiftJisComposer;
  } else {
    plan.title = Numbered("Song %04d", song);
    plan.artist = Numbered("Artist %02d", random.Between(1, 60));
    plan.byteOrderMark = encoding == 2 || encoding == 6;
  }
  plan.illustrator = Numbered("Illustrator %02d", random.Between(1, 40));
  // Multiplying by a number prime to kProfiles walks every step once per cycle.
  plan.tempo = 100 + (profile * 7 % kProfiles) * 7;  // 100 to 233 BPM
  if (profile % 5 == 2) plan.peakTempo = plan.tempo + 40;
  // A chart that changes tempo spends about half its measures at each one.
  const int meanTempo = plan.peakTempo > 0 ? (plan.tempo + plan.peakTempo) / 2 : plan.tempo;
  const int seconds = 120 + (profile * 11 % kProfiles) * 3;  // 120 to 177 s
  plan.measures = seconds * meanTempo / 240;
  return plan;
}

void AddChart(SongPlan& song, const KshChartPlan& basics, int diffIndex, int level, bool binary,
              std::uint64_t seed, SeededRandom& random) {
  ChartPlan chart;
  chart.ksh = basics;
  chart.difficulty = &kDifficulties[diffIndex];
  chart.diffIndex = diffIndex;
  chart.ksh.difficulty = chart.difficulty->kshName;
  chart.ksh.level = level;
  chart.ksh.effector = Numbered("Effector %02d", random.Between(1, 30));
  chart.binary = binary;
  chart.seed = seed;
  song.charts.push_back(chart);
}

int RandomLevel(int diffIndex, SeededRandom& random) {
  return random.Between(kDifficulties[diffIndex].lowestLevel,
                        kDifficulties[diffIndex].highestLevel);
}

struct DemoSong {
  const char* folderName;
  std::string title;
  std::string artist;
  int tempo;
  int peakTempo;
  int measures;
  bool byteOrderMark;
  std::vector<std::pair<int, bool>> charts;  // difficulty index, written as a binary map
};

std::vector<SongPlan> PlanDemo(std::uint64_t seed) {
  const std::vector<DemoSong> demo = {
      {"demo-song-a", "Demo Song A", "Demo Artist", 140, 0, 12, false, {{1, false}, {2, true}}},
      {"demo-song-b", kShiftJisTitles[0], kShiftJisComposer, 170, 0, 10, false, {{1, false}}},
      {"demo-song-c", "Demo Song C", "Demo Artist", 190, 230, 16, true, {{3, false}}},
  };
  SeededRandom random(SeededRandom::Derive(seed, 0xDE70));
  std::vector<SongPlan> songs;
  for (std::size_t s = 0; s < demo.size(); ++s) {
    KshChartPlan basics;
    basics.title = demo[s].title;
    basics.artist = demo[s].artist;
    basics.illustrator = "Demo Illustrator";
    basics.tempo = demo[s].tempo;
    basics.peakTempo = demo[s].peakTempo;
    basics.measures = demo[s].measures;
    basics.byteOrderMark = demo[s].byteOrderMark;
    SongPlan& song = songs.emplace_back();
    song.folderName = demo[s].folderName;
    for (const auto& [diffIndex, binary] : demo[s].charts) {
      AddChart(song, basics, diffIndex, RandomLevel(diffIndex, random), binary,
               SeededRandom::Derive(seed, s + 1, diffIndex), random);
    }
  }
  return songs;
}

std::vector<SongPlan> PlanBenchmark(const GameFolderOptions& options) {
  std::vector<SongPlan> songs;
  int planned = 0;
  for (int song = 1; planned < options.charts; ++song) {
    SeededRandom random(SeededRandom::Derive(options.seed, song));
    SongPlan plan;
    plan.folderName = Numbered("song%04d", song);
    plan.replaysPerChart = options.replaysPerChart;
    const KshChartPlan basics = SongBasics(random, song);
    const int profile = (song - 1) % kProfiles;
    const int difficulties = std::min(1 + profile % 4, options.charts - planned);
    for (int diff = 0; diff < difficulties; ++diff) {
      const Difficulty& difficulty = kDifficulties[diff];
      const int level =
          difficulty.lowestLevel +
          (profile + 3 * diff) % (difficulty.highestLevel - difficulty.lowestLevel + 1);
      const bool binary = (planned + diff) % kBinaryEvery == kBinaryEvery - 3;
      AddChart(plan, basics, diff, level, binary, SeededRandom::Derive(options.seed, song, diff),
               random);
    }
    planned += difficulties;
    songs.push_back(std::move(plan));
  }
  return songs;
}

// Creates or replaces the file with the bytes and dates it. False after one Error line.
bool WriteDatedFile(const std::string& path, const void* bytes, std::size_t size,
                    std::int64_t unixSeconds) {
  {
    DiskFile file;
    if (!file.OpenWrite(path)) return false;  // DiskFile logged why
    if (file.Write(bytes, static_cast<std::uint32_t>(size)) != size) {
      Logf("Could not write %s: the disk took fewer bytes than written", LogSeverity::Error, path);
      return false;
    }
  }
  std::error_code error;
  const auto time = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(unixSeconds)));
  std::filesystem::last_write_time(path, time, error);
  if (error) {
    Logf("Could not set the modification time of %s: %s", LogSeverity::Error, path,
         error.message());
    return false;
  }
  return true;
}

bool MakeFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    Logf("Could not create the folder %s: %s", LogSeverity::Error, path, error.message());
    return false;
  }
  return true;
}

// Reads the marker's list of written files (paths relative to the folder, with '/'). False when
// there is no marker or it is not one this program wrote.
bool ReadWrittenList(const std::string& marker, std::set<std::string>& written) {
  DiskFile file;
  // A marker holds one short line per file; anything far larger is not one.
  constexpr std::uint64_t kLargestMarker = 256ull << 20;
  std::error_code error;
  if (!std::filesystem::is_regular_file(marker, error) || !file.OpenRead(marker) ||
      file.GetSize() > kLargestMarker)
    return false;
  std::string text(static_cast<std::size_t>(file.GetSize()), '\0');
  if (file.Read(text.data(), static_cast<std::uint32_t>(text.size())) != text.size()) return false;
  // An empty marker: the folder was prepared and nothing written into it yet.
  if (text.empty()) return true;
  if (text.rfind(kMarkerHeader, 0) != 0) return false;
  std::size_t start = std::strlen(kMarkerHeader);
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) written.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Loads the chart bytes as the game does and works out what a replay of it must hold.
bool ReadBackChart(const std::vector<std::uint8_t>& bytes, ChartRow& row) {
  Beatmap beatmap;
  MemoryReader reader(bytes);
  if (!beatmap.Load(reader, false)) {
    Logf("The chart written to %s does not load", LogSeverity::Error, row.path);
    return false;
  }
  BeatmapPlayback playback(beatmap);
  playback.Reset(0);
  const ScoreCalculator calculator(playback);
  if (!calculator.IsScorable()) {
    Logf("The chart written to %s cannot be scored: %s", LogSeverity::Error, row.path,
         calculator.UnscorableReason());
    return false;
  }
  row.settings = beatmap.settings;
  row.maxHitScore = calculator.MaxHitScore();
  for (const auto& object : beatmap.GetObjects())
    row.lengthMs = std::max(row.lengthMs, object->time);
  return true;
}

// The chart as its file holds it: the KSH text, or that chart converted and written as a binary
// map.
bool ChartBytes(const ChartPlan& plan, const std::string& path, std::vector<std::uint8_t>& bytes) {
  SeededRandom random(plan.seed);
  const std::string text = WriteKshChart(plan.ksh, random);
  if (!plan.binary) {
    bytes.assign(text.begin(), text.end());
    return true;
  }
  Beatmap beatmap;
  MemoryReader reader(text);
  MemoryWriter writer;
  if (!beatmap.LoadKsh(reader, false) || !beatmap.SerializeBinary(writer)) {
    Logf("Could not convert the chart for %s into a binary map", LogSeverity::Error, path);
    return false;
  }
  bytes = writer.Bytes();
  return true;
}

bool WriteCharts(const std::string& folder, const std::vector<SongPlan>& songs, std::uint64_t seed,
                 std::vector<std::string>& songFolders, std::vector<ChartRow>& rows,
                 GameFolderSummary& summary) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t s = 0; s < songs.size(); ++s) {
    const std::string songFolder = folder + "/songs/" + songs[s].folderName;
    if (!MakeFolder(songFolder)) return false;
    songFolders.push_back(songFolder);
    SeededRandom dates(SeededRandom::Derive(seed, s, 0xDA7E));
    const std::int64_t songDate =
        kFirstChartDate + dates.Between(0, 3 * 365) * kSecondsPerDay + dates.Between(0, 86399);
    for (const ChartPlan& plan : songs[s].charts) {
      ChartRow row;
      row.folderIndex = static_cast<int>(s);
      row.folder = songFolder;
      row.path = songFolder + "/" + plan.difficulty->fileStem + (plan.binary ? ".fxm" : ".ksh");
      row.difficulty = plan.difficulty;
      row.diffIndex = plan.diffIndex;
      row.lwt = songDate + plan.diffIndex * 600;
      if (!ChartBytes(plan, row.path, bytes) || !ReadBackChart(bytes, row)) return false;
      if (!WriteDatedFile(row.path, bytes.data(), bytes.size(), row.lwt)) return false;
      row.hash = HashBytes(bytes.data(), bytes.size());
      summary.chartBytes += bytes.size();
      summary.binaryCharts += plan.binary ? 1 : 0;
      rows.push_back(std::move(row));
    }
  }
  summary.songs = static_cast<int>(songs.size());
  summary.charts = static_cast<int>(rows.size());
  return true;
}

// Writes count records: mostly critical, some near, a few misses, at a seeded skill. Bytes after
// the rating look like a hit: the item's time, a timing offset and a lane.
void FillReplay(std::uint32_t count, std::int32_t lengthMs, SeededRandom& random,
                std::vector<std::uint8_t>& bytes) {
  bytes.assign(4 + count * kHitRecordSize, 0);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
  const bool perfect = random.Chance(0.05);
  const std::uint64_t missPerMille =
      perfect ? 0 : static_cast<std::uint64_t>(random.Between(0, 60));
  const std::uint64_t nearPerMille =
      perfect ? 0 : missPerMille + static_cast<std::uint64_t>(random.Between(10, 200));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t draw = random.Next();
    const std::uint64_t roll = draw % 1000;
    std::uint8_t* record = &bytes[4 + i * kHitRecordSize];
    record[0] = roll < missPerMille ? 0 : roll < nearPerMille ? 1 : 2;
    const std::int32_t time =
        static_cast<std::int32_t>(static_cast<std::int64_t>(lengthMs) * i / (count ? count : 1));
    for (int b = 0; b < 4; ++b) record[1 + b] = static_cast<std::uint8_t>(time >> (8 * b));
    const std::int16_t offset =
        static_cast<std::int16_t>(static_cast<int>((draw >> 20) % 101) - 50);
    record[5] = static_cast<std::uint8_t>(offset);
    record[6] = static_cast<std::uint8_t>(offset >> 8);
    record[7] = static_cast<std::uint8_t>((draw >> 40) % 8);
  }
}

bool WriteReplays(const std::string& folder, const std::vector<SongPlan>& songs,
                  const std::vector<ChartRow>& rows, const GameFolderOptions& options,
                  GameFolderSummary& summary) {
  std::vector<std::uint8_t> bytes;
  std::size_t chart = 0;
  for (const SongPlan& song : songs) {
    for (std::size_t c = 0; c < song.charts.size(); ++c, ++chart) {
      const ChartRow& row = rows[chart];
      SeededRandom random(SeededRandom::Derive(options.seed, chart, 0x5EED));
      const int replays = song.replaysPerChart > 0 ? song.replaysPerChart : random.Between(2, 3);
      const std::string replayFolder = folder + "/replays/" + row.hash;
      if (!MakeFolder(replayFolder)) return false;
      // Plays begin some weeks after the chart appeared and follow each other by hours or days.
      std::int64_t played = row.lwt + random.Between(1, 60) * kSecondsPerDay;
      for (int n = 1; n <= replays; ++n) {
        played += random.Between(600, 14 * 86400);
        FillReplay(row.maxHitScore / 2, row.lengthMs, random, bytes);
        const std::string path = replayFolder + Numbered("/%d.urf", n);
        if (!WriteDatedFile(path, bytes.data(), bytes.size(), played)) return false;
        summary.replayBytes += bytes.size();
        ++summary.replays;
      }
    }
  }
  if (options.demo) {
    // A replay of a chart that was deleted: its hash names no chart in maps.db.
    const std::string lost = HashBytes("a deleted chart", 15);
    if (!MakeFolder(folder + "/replays/" + lost)) return false;
    SeededRandom random(SeededRandom::Derive(options.seed, 0x1057));
    FillReplay(300, 90000, random, bytes);
    if (!WriteDatedFile(folder + "/replays/" + lost + "/1.urf", bytes.data(), bytes.size(),
                        kFirstChartDate + 400 * kSecondsPerDay))
      return false;
    summary.replayBytes += bytes.size();
    ++summary.replays;
  }
  return true;
}

bool Run(SqlDatabase& database, const std::string& path, const std::string& sql) {
  if (database.Exec(sql)) return true;
  Logf("Could not write %s: %s", LogSeverity::Error, path, database.ErrorMessage());
  return false;
}

bool WriteDatabase(const std::string& folder, const std::vector<std::string>& songFolders,
                   const std::vector<ChartRow>& rows) {
  const std::string path = folder + "/maps.db";
  {
    // The database layer lays down the schema of a new file. On the way it reports, as an error,
    // that the file has no version table yet: that is the expected route here, so the opening
    // stays quiet and a failure is reported in one line of our own.
    Logger& logger = Logger::Instance();
    const LogSeverity level = logger.GetLogLevel();
    logger.SetLogLevel(static_cast<LogSeverity>(static_cast<int>(LogSeverity::Error) + 1));
    ChartDatabaseOptions options;
    options.path = path;
    const DatabaseOpenOutcome outcome = ChartDatabase(options).GetOpenOutcome();
    logger.SetLogLevel(level);
    if (outcome != DatabaseOpenOutcome::Created) {
      Logf("Could not create a new maps.db at %s", LogSeverity::Error, path);
      return false;
    }
  }
  SqlDatabase database;
  if (!database.Open(path)) {
    Logf("Could not open %s: %s", LogSeverity::Error, path, database.ErrorMessage());
    return false;
  }
  if (!Run(database, path, "BEGIN")) return false;
  {
    SqlStatement folderInsert = database.Query("INSERT INTO Folders(rowid,path) VALUES(?,?)");
    for (std::size_t i = 0; i < songFolders.size(); ++i) {
      folderInsert.BindInt(1, static_cast<std::int32_t>(i + 1));
      folderInsert.BindText(2, songFolders[i]);
      if (!folderInsert.Step()) return false;  // the SQL layer logged why
      folderInsert.Reset();
    }
    SqlStatement chartInsert = database.Query(
        "INSERT INTO Charts(folderid,title,artist,title_translit,artist_translit,jacket_path,"
        "effector,illustrator,diff_name,diff_shortname,path,bpm,diff_index,level,preview_offset,"
        "preview_length,lwt,hash,preview_file,custom_offset) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const ChartRow& row : rows) {
      const BeatmapSettings& settings = row.settings;
      chartInsert.BindInt(1, row.folderIndex + 1);
      chartInsert.BindText(2, settings.title);
      chartInsert.BindText(3, settings.artist);
      chartInsert.BindText(4, "");
      chartInsert.BindText(5, "");
      chartInsert.BindText(6, row.folder + "/" + settings.jacketPath);
      chartInsert.BindText(7, settings.effector);
      chartInsert.BindText(8, settings.illustrator);
      chartInsert.BindText(9, row.difficulty->name);
      chartInsert.BindText(10, row.difficulty->shortName);
      chartInsert.BindText(11, row.path);
      chartInsert.BindText(12, settings.bpm);
      chartInsert.BindInt(13, row.diffIndex);
      chartInsert.BindInt(14, settings.level);
      chartInsert.BindInt(15, settings.previewOffset);
      chartInsert.BindInt(16, settings.previewDuration);
      chartInsert.BindInt64(17, row.lwt);
      chartInsert.BindText(18, row.hash);
      chartInsert.BindText(19, row.folder + "/" + settings.audioNoFX);
      chartInsert.BindInt(20, 0);
      if (!chartInsert.Step()) return false;
      chartInsert.Reset();
    }
  }
  return Run(database, path, "COMMIT");
}

}  // namespace

bool PrepareOutputFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path marker = fs::path(folder) / kMarkerName;
  if (!fs::exists(folder, error)) {
    if (!MakeFolder(folder)) return false;
  } else if (!fs::is_directory(folder, error)) {
    Logf("Not writing into %s: it is not a folder; name a new or empty folder", LogSeverity::Error,
         folder);
    return false;
  } else if (!fs::is_empty(folder, error)) {
    std::set<std::string> written;
    if (!ReadWrittenList(marker.string(), written)) {
      Logf(
          "Not writing into %s: it is not empty and this program did not write it; name a new "
          "or empty folder",
          LogSeverity::Error, folder);
      return false;
    }
    // Every file must be one this program listed, checked before anything goes: a folder that
    // holds anything else is left exactly as it is.
    std::vector<fs::path> files, folders;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      const fs::path& path = it->path();
      if (path == marker) continue;
      if (it->is_directory(error) && !it->is_symlink(error)) {
        folders.push_back(path);
      } else if (it->is_regular_file(error) && !it->is_symlink(error) &&
                 written.count(path.lexically_relative(folder).generic_string()) != 0) {
        files.push_back(path);
      } else {
        Logf(
            "Not writing into %s: it holds %s, which this program did not write; move that "
            "away or name another folder",
            LogSeverity::Error, folder, path.string());
        return false;
      }
    }
    for (const fs::path& path : files) {
      if (!error) fs::remove(path, error);
    }
    // Deepest first, so that each folder is empty when its turn comes.
    std::sort(folders.rbegin(), folders.rend());
    for (const fs::path& path : folders) {
      if (!error) fs::remove(path, error);
    }
  }
  if (!error) WriteDatedFile(marker.string(), "", 0, kFirstChartDate);
  if (error) {
    Logf("Could not prepare the folder %s: %s", LogSeverity::Error, folder, error.message());
    return false;
  }
  return fs::exists(marker, error);
}

bool SealOutputFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path marker = fs::path(folder) / kMarkerName;
  std::vector<std::string> written;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path() != marker && it->is_regular_file(error) && !it->is_symlink(error))
      written.push_back(it->path().lexically_relative(folder).generic_string());
  }
  if (error) {
    Logf("Could not list what was written into %s: %s", LogSeverity::Error, folder,
         error.message());
    return false;
  }
  std::sort(written.begin(), written.end());
  std::string text = kMarkerHeader;
  for (const std::string& path : written) text += path + "\n";
  return WriteDatedFile(marker.string(), text.data(), text.size(), kFirstChartDate);
}

bool WriteGameFolder(const std::string& folder, const GameFolderOptions& options,
                     GameFolderSummary& summary) {
  summary = GameFolderSummary();
  const std::vector<SongPlan> songs =
      options.demo ? PlanDemo(options.seed) : PlanBenchmark(options);
  std::vector<std::string> songFolders;
  std::vector<ChartRow> rows;
  return WriteCharts(folder, songs, options.seed, songFolders, rows, summary) &&
         WriteReplays(folder, songs, rows, options, summary) &&
         WriteDatabase(folder, songFolders, rows);
}
