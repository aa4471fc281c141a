/*
 * Checks the condition of the database file ahead of its opening and, only when that check says
 * damaged, has a salvaged one built. The condition picks the path: three of the four cases return
 * true at once with the options untouched, and the fourth falls out of the switch into the
 * salvage. From there each failure logs one Error line and returns false, while success reports
 * the counts and leaves databaseOptions naming the file to open. A dry run and a real run share
 * the salvage call and part only afterwards, over which file that is.
 */
#include "recovery/salvage/SalvageStep.h"

#include "database/DatabaseSchema.h"
#include "database/salvage/DatabaseSalvage.h"
#include "recovery/RunLog.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"
#include "shared/PathUtil.h"

namespace {

// Leaves out the unplaced rows, which get a message of their own once the salvage has succeeded.
std::string Counted(const SalvageCounts& counts) {
  return FormatString("%lld scores, %lld charts, %lld folders, %lld collection entries",
                      static_cast<long long>(counts.scores), static_cast<long long>(counts.charts),
                      static_cast<long long>(counts.folders),
                      static_cast<long long>(counts.collections));
}

}  // namespace

bool SalvageBeforeOpening(const RunOptions& options, ChartDatabaseOptions& databaseOptions,
                          std::unique_ptr<PreviewFolder>& previewFolder) {
  if (!options.salvage) return true;
  // An empty path stands for maps.db made absolute. The resolved path stays local, so in a real
  // run databaseOptions.path remains as the caller set it.
  const std::string path =
      databaseOptions.path.empty() ? PathUtil::MakeAbsolute("maps.db") : databaseOptions.path;
  std::string damage;
  switch (CheckDatabaseCondition(path, databaseOptions.busyWaitMilliseconds, &damage)) {
    case DatabaseCondition::Missing:
      Announce("--salvage: there is no %s to salvage; the run goes on as a normal run.", path);
      return true;
    case DatabaseCondition::Sound:
      Announce(
          "--salvage: %s is sound (it opens and passes SQLite's quick check): nothing to "
          "salvage; the run goes on as a normal run.",
          path);
      return true;
    case DatabaseCondition::Unreadable:
      // The opening meets the same cause and names it with its remedy.
      return true;
    case DatabaseCondition::Damaged:
      break;
  }
  Logf("%s is damaged (%s); salvaging what SQLite can still read from it.", LogSeverity::Warning,
       path, damage);

  // Needed by both kinds of run, since SalvageDatabase is handed its path either way. On a failure
  // below, the pointer stays set and the folder's object lives until the caller lets it go.
  previewFolder = std::make_unique<PreviewFolder>();
  std::string problem;
  if (!previewFolder->Create(&problem)) {
    Logf("Could not salvage %s: %s. It was left as it was; nothing was recovered.",
         LogSeverity::Error, path, problem);
    return false;
  }
  SalvageResult result;
  if (!SalvageDatabase(path, previewFolder->Path(), options.dryRun, result)) {
    // Chooses only the wording: when nothing could be read, the advice is to restore a backup or
    // move the file away. Both branches end in the same false.
    if (result.nothingRead) {
      Logf(
          "Nothing could be salvaged from %s: %s. It was left as it was; nothing was recovered. "
          "Restore a backup of it (a maps.db_<time>.bak or maps.db_<time>.before-recovery beside "
          "it), or move it away so that a new one is created.",
          LogSeverity::Error, path, result.reason);
    } else {
      Logf("Could not salvage %s: %s. It was left as it was; nothing was recovered.",
           LogSeverity::Error, path, result.reason);
    }
    return false;
  }
  if (options.dryRun) {
    Announce(
        "Dry run: would salvage from the damaged maps.db: %s; a real run would keep the damaged "
        "file as %s and put the salvaged file in its place. Previewing against the salvaged copy "
        "in the temporary folder, removed at the end.",
        Counted(result.counts), result.keptPath);
    databaseOptions.path = result.previewPath;
    // Relative chart paths of an older file lie in the game folder, not beside the copy.
    databaseOptions.chartFolder = PathUtil::BaseFolder();
  } else {
    Announce("Salvaged from the damaged maps.db: %s; the damaged file is kept as %s",
             Counted(result.counts), result.keptPath);
    Announce(
        "To go back to the damaged file: close the game, then put %s (and a file of its name "
        "ending in -wal or -journal, if there is one) in the place of %s.",
        result.keptPath, path);
    // The salvaged file now stands at path itself, so nothing opened later depends on the folder.
    previewFolder.reset();
  }
  if (result.counts.unplaced > 0)
    Announce(
        "%lld %s whose table could not be told %s kept in the table %s of the salvaged maps.db.",
        static_cast<long long>(result.counts.unplaced),
        std::string(result.counts.unplaced == 1 ? "row" : "rows"),
        std::string(result.counts.unplaced == 1 ? "is" : "are"), result.counts.unplacedTable);
  // Strictly less: a file already at CurrentVersion gets no line about an upgrade.
  if (result.counts.version < CurrentVersion)
    Announce("The salvaged maps.db is at version %d, as the damaged one was; it is upgraded next.",
             result.counts.version);
  return true;
}
