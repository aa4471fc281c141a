// The CSV report's text cells: quoted where CSV needs it, and never read as a formula by a
// spreadsheet, since titles and file names come from the internet.
#include <gtest/gtest.h>

#include "recovery/CsvReportFile.h"

namespace {

TEST(CsvField, QuotesWhatCsvNeedsAndGuardsWhatASpreadsheetWouldRun) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"", ""},
      {"Song Title", "Song Title"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "'+1"},
      {"-Blue-", "'-Blue-"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTab", "'\tTab"},
      {"\rReturn", "\"'\rReturn\""},
      {"a=b", "a=b"},
      {"桜色メモリー", "桜色メモリー"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
  // A number column showing a stored value keeps it exactly as stored.
  EXPECT_EQ(CsvQuoted("-5.5"), "-5.5");
  EXPECT_EQ(CsvQuoted("a,b"), "\"a,b\"");
}

}  // namespace
