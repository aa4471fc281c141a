#include "recovery/CsvReportFile.h"

#include <string_view>

#include "shared/DiskFile.h"
#include "shared/FileStream.h"
#include "shared/Logger.h"
#include "shared/WholeFile.h"
#include "shared/platform/Platform.h"

std::string CsvField(const std::string& text) {
  const bool formulaLike =
      !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  return CsvQuoted(formulaLike ? "'" + text : text);
}

std::string CsvQuoted(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

CsvReportFile::CsvReportFile() = default;

CsvReportFile::~CsvReportFile() {
  if (!file) return;
  writer.reset();
  // Removed before it is closed: once closed, another run could take it for a leftover and
  // replace it with its own, which this removal would then take away.
  Platform::RemoveFile(WholeFile::TemporaryPathFor(path));
  file.reset();
}

bool CsvReportFile::Open(const std::string& reportPath, const std::string& header,
                         std::string* problem) {
  const std::string temporary = WholeFile::TemporaryPathFor(reportPath);
  auto created = std::make_unique<DiskFile>();
  std::uint32_t error = 0;
  bool inUse = false;
  // A leftover temporary of a killed run is replaced by a file of this run's own; the temporary
  // of a run still writing the same report is in use and left alone, and this run refused.
  // Another run starting at the same moment may take the name between removal and creation:
  // the next attempt then finds its file in use.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!Platform::RemoveFileUnlessInUse(temporary, &inUse, &error)) break;
    if (created->CreateNewInUse(temporary)) {
      path = reportPath;
      file = std::move(created);
      writer = std::make_unique<FileWriter>(*file);
      Write(header);
      return true;
    }
    error = created->LastError();
  }
  if (problem && inUse) {
    *problem = "the report " + reportPath + " cannot be written now: its temporary file " +
               temporary +
               " is in use, most likely by another run of this tool writing the same report. Let "
               "that run finish, or give --report another file.";
  } else if (problem) {
    *problem = "the report " + reportPath + " cannot be created: " + SystemErrorText(error);
  }
  return false;
}

void CsvReportFile::Write(const std::string& text) {
  if (!writer || failed) return;
  if (!writer->WriteText(text)) failed = true;
}

void CsvReportFile::Flush() {
  if (writer && !failed && !writer->Flush()) failed = true;
}

bool CsvReportFile::Finish() {
  if (!file) return true;
  Flush();
  writer.reset();
  if (!failed && !file->FlushToDisk()) failed = true;
  std::uint32_t error = file->LastError();
  // Renamed, or removed, before it is closed, so that no other run takes it for a leftover.
  const bool published = !failed && WholeFile::Publish(path, &error);
  if (!published) Platform::RemoveFile(WholeFile::TemporaryPathFor(path));
  file.reset();
  if (published) return true;
  Logf(
      "Could not write the report %s (%s); that file was left as it was. Make room there or "
      "give --report another file, then run again.",
      LogSeverity::Error, path, SystemErrorText(error));
  return false;
}
