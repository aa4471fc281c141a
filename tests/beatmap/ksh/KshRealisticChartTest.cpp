#include <gtest/gtest.h>

#include <string>

#include "beatmap/Beatmap.h"
#include "shared/DiskFile.h"
#include "shared/FileStream.h"
#include "tests/beatmap/ksh/KshFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

// A chart of the size and mix of real ones: chips, holds, FX, sloped and slammed lasers and a
// few options per measure.
std::string RealisticChart(int measures) {
  static const char* const lines[] = {
      "1000|00|0o", "0100|00|::", "0010|20|::", "0001|00|::", "2000|10|o0", "2000|10|::",
      "0200|10|::", "0200|00|::", "1010|02|0o", "0101|00|::", "0000|01|5:", "0000|01|:5",
      "1001|00|--", "0110|20|--", "2002|00|--", "0000|00|--"};
  std::string text = KshLines({"title=Speed", "artist=Bench", "t=180", "o=0", "m=a.ogg"});
  text += "--\r\n";
  for (int m = 0; m < measures; ++m) {
    if (m % 8 == 0) text += "t=" + std::to_string(170 + m % 20) + "\r\n";
    text += "tilt=normal\r\nzoom_top=" + std::to_string(m % 200) + "\r\n";
    for (const char* line : lines) text += std::string(line) + "\r\n";
    text += "--\r\n";
  }
  return text;
}

}  // namespace

// Speed is measured by the benchmarks (bench/), never by a timed test: this one checks that a
// chart of realistic size loads whole through the buffered file reader.
TEST(KshRealisticChart, RealisticChartLoadsThroughTheFileReader) {
  TempFolder folder;
  const int measures = 250;  // 4000 note lines
  const std::string path = folder.File("speed.ksh");
  ASSERT_TRUE(WriteFileBytes(path, RealisticChart(measures)));

  LogCapture log;
  DiskFile file;
  ASSERT_TRUE(file.OpenRead(path));
  FileReader reader(file);
  Beatmap beatmap;
  ASSERT_TRUE(beatmap.LoadKsh(reader, false));
  EXPECT_GT(beatmap.GetObjects().size(), 4000u);
  EXPECT_EQ(reader.Tell(), reader.GetSize());
}
