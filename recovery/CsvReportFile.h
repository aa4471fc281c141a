// The CSV file a run writes for --report: created under a temporary name beside the file the
// player named, with the header first, and renamed over that file only when complete
// (WholeFile), so the file named is either as it was or the whole report. After the first write
// that fails nothing more is written, so that a report with a hole in it can never be published.
// A report never finished (the run ended early) is removed with its object. The temporary is in
// use while it is open (Platform::CreateNewFileInUse): another run given the same file, even one
// that takes no lock on the game folder, is refused instead of taking it for a leftover. Used
// from one thread.
#pragma once

#include <memory>
#include <string>

class DiskFile;
class FileWriter;

class CsvReportFile {
 public:
  CsvReportFile();
  ~CsvReportFile();
  CsvReportFile(const CsvReportFile&) = delete;
  CsvReportFile& operator=(const CsvReportFile&) = delete;

  // Starts the report of path (its temporary, with the header line). False when it cannot be
  // created, or another run is writing the same report, with one sentence in *problem that names
  // the file and the reason. Nothing is logged and nothing but a killed run's leftover is
  // changed, so that the caller can refuse the command line before anything is touched.
  bool Open(const std::string& path, const std::string& header, std::string* problem);
  bool IsOpen() const { return writer != nullptr; }
  // Appends text (whole lines) unless the report is not open or a write failed already.
  void Write(const std::string& text);
  // Hands what is buffered on to the system.
  void Flush();
  // Completes the report: writes what is buffered, flushes it to disk and renames it over its
  // file. True when there is no report or it is complete; false, with one Error naming the file
  // and the system's reason, when a write failed at any point (the file named is then as it
  // was). Writes nothing afterwards.
  bool Finish();

 private:
  std::string path;
  std::unique_ptr<DiskFile> file;
  std::unique_ptr<FileWriter> writer;
  bool failed = false;
};

// One CSV text field (a path, a title, a reason), quoted when it holds a comma, a quote or a line
// break. Text that a spreadsheet would take for a formula (beginning with '=', '+', '-', '@', a
// tab or a carriage return: titles and file names come from the internet) gets a leading '\''
// so that it is shown as text; the rest of it is unchanged.
std::string CsvField(const std::string& text);
// The same without the formula guard, for a number column that shows a stored value as it is.
std::string CsvQuoted(const std::string& text);
