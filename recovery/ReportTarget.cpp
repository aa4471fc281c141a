#include "recovery/ReportTarget.h"

#include <algorithm>
#include <cstring>

#include "recovery/RunReport.h"
#include "recovery/VerifyReport.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

// File names compare as the platform compares them: without regard to letter case on Windows.
// The names compared against are ASCII, so folding ASCII letters is enough.
std::string Folded(const std::string& name) {
  if (PathUtil::Separator != '\\') return name;
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// name is base itself or base followed by '-', '_' or '.': a file SQLite or this program keeps
// beside base ("maps.db-wal", "maps.db_2021-03-04_10-05-09.bak", ...).
bool NamedAfter(const std::string& name, const std::string& base) {
  const std::string folded = Folded(name), prefix = Folded(base);
  if (folded.compare(0, prefix.size(), prefix) != 0) return false;
  return folded.size() == prefix.size() || std::strchr("-_.", folded[prefix.size()]) != nullptr;
}

bool SameIdentity(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

// Whether folder (a resolved path) is the folder of the identity or lies anywhere inside it.
bool LiesIn(const std::string& folder, const std::string& identity) {
  if (identity.empty()) return false;
  for (std::string current = folder; !current.empty();) {
    // "C:" alone names the working directory of drive C, not its root.
    const std::string probe = current.back() == ':' ? current + PathUtil::Separator : current;
    if (SameIdentity(Platform::FileIdentity(probe), identity)) return true;
    const std::string parent = PathUtil::FolderOf(current);
    if (parent == current) break;
    current = parent;
  }
  return false;
}

// The header line of either run's report, ended as written or as a spreadsheet that saved the
// file again ends it.
bool StartsWithReportHeader(const std::string& path) {
  std::uint32_t error = 0;
  const Platform::FileHandle file = Platform::OpenFileForReading(path, &error);
  if (file == Platform::InvalidFileHandle) return false;
  const std::string headers[] = {CsvHeader, VerifyCsvHeader};
  std::size_t longest = 0;
  for (const std::string& header : headers) longest = std::max(longest, header.size());
  std::string start(longest + 1, '\0');
  start.resize(Platform::FileRead(file, start.data(), static_cast<std::uint32_t>(start.size())));
  Platform::CloseFile(file);
  for (const std::string& header : headers) {
    const std::string line = header.substr(0, header.size() - 1);
    if (start.compare(0, header.size(), header) == 0 ||
        start.compare(0, line.size() + 2, line + "\r\n") == 0)
      return true;
  }
  return false;
}

}  // namespace

std::string ReportTargetProblem(const std::string& reportPath) {
  const std::string database = PathUtil::Normalize(PathUtil::MakeAbsolute("maps.db"));
  const std::string replays = PathUtil::Normalize(PathUtil::MakeAbsolute("replays"));
  const std::string gameFolder = PathUtil::Normalize(PathUtil::BaseFolder());
  const std::string logName = "log_" + PathUtil::ExecutableName() + ".txt";
  const std::string previousLogName = "log_" + PathUtil::ExecutableName() + ".previous.txt";
  const std::string named = "the report " + reportPath;
  const std::string advice = "; give --report a file outside the game's data";

  // Where the report really lands: the file itself when it exists (through any link), else
  // the name in the folder it names.
  std::string name;
  const std::string folder = PathUtil::FolderOf(reportPath, &name);
  const bool exists = !Platform::FileIdentity(reportPath).empty();
  std::string real;
  if (exists) {
    if (Platform::IsFolder(reportPath)) return named + " is a folder; give --report a file name";
    real = Platform::RealPath(reportPath);
    if (real.empty()) real = reportPath;
  } else {
    const std::string realFolder = Platform::RealPath(folder);
    if (realFolder.empty() || !Platform::IsFolder(realFolder))
      return named + " cannot be created: its folder " + folder + " does not exist";
    real = PathUtil::MakeAbsoluteFrom(name, realFolder);
  }
  std::string realName;
  const std::string realFolder = PathUtil::FolderOf(real, &realName);

  if (LiesIn(realFolder, Platform::FileIdentity(replays)))
    return named + " lies inside the replays folder " + replays + advice;

  // maps.db's companions lie beside the name the run opens and, for a link, beside its target.
  std::string databaseName;
  PathUtil::FolderOf(database, &databaseName);
  const std::string here = Platform::FileIdentity(realFolder);
  const std::string realDatabase = Platform::RealPath(database);
  bool besideDatabase =
      SameIdentity(here, Platform::FileIdentity(gameFolder)) && NamedAfter(realName, databaseName);
  if (!realDatabase.empty()) {
    std::string realDatabaseName;
    const std::string realDatabaseFolder = PathUtil::FolderOf(realDatabase, &realDatabaseName);
    besideDatabase =
        besideDatabase || (SameIdentity(here, Platform::FileIdentity(realDatabaseFolder)) &&
                           NamedAfter(realName, realDatabaseName));
  }
  if (besideDatabase || (exists && SameIdentity(Platform::FileIdentity(reportPath),
                                                Platform::FileIdentity(database))))
    return named + " would replace " + database + " or a file kept beside it" + advice;
  if (SameIdentity(here, Platform::FileIdentity(gameFolder)) &&
      (Folded(realName) == Folded(logName) || Folded(realName) == Folded(previousLogName)))
    return named + " would replace this program's log" + advice;

  if (exists && !Platform::IsFile(reportPath))
    return named + " exists and is not a regular file" + advice;
  if (exists && !StartsWithReportHeader(reportPath))
    return named +
           " exists and is not a report of this program (its first line is not the report's "
           "header); give --report a new file name";
  return std::string();
}
