// GameFolderWriter: lays out a complete, seeded game folder for the demo and the benchmark:
// songs/<song>/ with KSH charts and binary maps, a maps.db at the current schema version whose
// Folders and Charts rows index them (hash = SHA-1 of each file, absolute paths), and
// replays/<chart hash>/<n>.urf whose hit-record count matches the chart's scorable items, each
// dated by its modification time. The same options give the same files, byte for byte, apart
// from maps.db's own timestamps.
#pragma once

#include <cstdint>
#include <string>

struct GameFolderOptions {
  // A handful of small charts (one with a Shift-JIS title, one binary map), two or three replays
  // each, and one replay of a chart that maps.db does not know. charts and replaysPerChart are
  // then ignored.
  bool demo = false;
  // Charts of 2 to 3 minutes, one in ten a binary map; every 50 charts have the same mix of
  // tempos, lengths and levels, so folders of different sizes compare per replay.
  int charts = 500;
  int replaysPerChart = 20;
  std::uint64_t seed = 1;
};

struct GameFolderSummary {
  int songs = 0;
  int charts = 0;
  int binaryCharts = 0;
  int replays = 0;
  std::uint64_t chartBytes = 0;
  std::uint64_t replayBytes = 0;
};

// Makes folder ready to be written: creates it when missing, and removes what this program wrote
// there before (the files its marker lists, then the folders left empty). A folder that holds
// anything else, one file that is not listed or no marker at all, is refused (false, one Error
// line naming it) with nothing removed, so that a mistyped path never costs anyone their files.
// Leaves an empty marker behind.
bool PrepareOutputFolder(const std::string& folder);

// Lists every file now in folder in its marker, after WriteGameFolder and whether or not it
// succeeded: the files a later PrepareOutputFolder may remove. False after one Error line.
bool SealOutputFolder(const std::string& folder);

// Writes the game folder into folder, an absolute path to an existing, empty folder. False after
// one Error line naming the file and the reason; what was written until then stays.
bool WriteGameFolder(const std::string& folder, const GameFolderOptions& options,
                     GameFolderSummary& summary);
