#include "recovery/CsvReportFile.h"

#include "shared/DiskFile.h"
#include "shared/FileStream.h"
#include "shared/Logger.h"
#include "shared/WholeFile.h"
#include "shared/platform/Platform.h"

std::string CsvField(const std::string& text) {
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
  file.reset();
  Platform::RemoveFile(WholeFile::TemporaryPathFor(path));
}

bool CsvReportFile::Open(const std::string& reportPath, const std::string& header,
                         std::string* problem) {
  const std::string temporary = WholeFile::TemporaryPathFor(reportPath);
  std::uint32_t error = 0;
  auto created = std::make_unique<DiskFile>();
  // A leftover temporary of a killed run is replaced by a file of this run's own.
  if (!Platform::RemoveFile(temporary, &error) || !created->CreateNew(temporary)) {
    if (problem)
      *problem = "the report " + reportPath + " cannot be created: " +
                 SystemErrorText(error != 0 ? error : created->LastError());
    return false;
  }
  path = reportPath;
  file = std::move(created);
  writer = std::make_unique<FileWriter>(*file);
  Write(header);
  return true;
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
  file.reset();
  const std::string temporary = WholeFile::TemporaryPathFor(path);
  if (!failed && WholeFile::Publish(path, &error)) return true;
  Platform::RemoveFile(temporary);
  Logf(
      "Could not write the report %s (%s); that file was left as it was. Make room there or "
      "give --report another file, then run again.",
      LogSeverity::Error, path, SystemErrorText(error));
  return false;
}
