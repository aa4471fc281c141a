/*
 * Checks the binary map format by writing charts to bytes and reading them back, and by damaging
 * the bytes to see how the reader refuses them. Both directions go through
 * Beatmap::SerializeBinary; the stream passed in decides between writing and reading. FillChart
 * supplies one object of each type, and the offsets of the counts and objects are worked out from
 * the end of that sample, so a change to its objects or their record sizes moves them. LogCapture
 * lets the tests check the warnings along with the result. The last tests cover Load, which
 * chooses between the text and binary routes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "beatmap/Beatmap.h"
#include "beatmap/ChartMemory.h"
#include "shared/MemoryStream.h"
#include "tests/beatmap/ChartBuilder.h"
#include "tests/support/LogCapture.h"

namespace {

// Bytes per object in the file, type byte included: a button is type 1, time 4 and index 1, which
// makes 6. ObjectCountOffset and the size check in the round trip depend on these values.
constexpr std::size_t ButtonSize = 6, HoldSize = 16, LaserSize = 19, EventSize = 10;

// Settings with every field away from its default, strings of distinct lengths.
void FillSettings(BeatmapSettings& settings) {
  settings.title = "Title=1";
  settings.artist = "Artist";
  settings.effector = "Effector";
  settings.illustrator = "Illustrator";
  settings.reservedText = "Reserved";
  settings.bpm = "120-180";
  settings.offset = -35;
  settings.audioNoFX = "song.ogg";
  settings.audioFX = "song_fx.ogg";
  settings.jacketPath = "jacket.png";
  settings.background = "desert";
  settings.foreground = "layer";
  settings.level = 17;
  settings.difficulty = 3;
  settings.total = 250;
  settings.previewOffset = 42000;
  settings.previewDuration = 15000;
  settings.slamVolume = 0.5f;
  settings.filterGain = 0.25f;
  settings.musicVolume = 0.75f;
  settings.filterType = EffectType::HighPassFilter;
}

// A small chart of every object type, written last to first so that the event is the last
// object: button, hold, laser, event.
void FillChart(Beatmap& beatmap) {
  FillSettings(beatmap.settings);
  AddTimingPoint(beatmap, -35, 500.0);
  // The denominator 8 and the tick rate offset 2 are not stored, so the round trip expects 4 and 0
  // in their place.
  TimingPoint* second = AddTimingPoint(beatmap, 1965, 60000.0 / 173.5, 2);
  second->numerator = 3;
  second->denominator = 8;

  ButtonObject* chip = AddButton(beatmap, 0, 4);
  chip->hasSample = true;
  chip->sampleIndex = 1;
  chip->sampleVolume = 0.5f;
  HoldObject* first = AddHold(beatmap, 100, 400, 5);
  first->effectType = EffectType::Retrigger;
  first->effectParams = {8, -1};
  LaserObject* slam = AddLaser(beatmap, 500, 0, 1, LaserObject::Instant | LaserObject::Extended);
  slam->points = {0.25f, 1.0f};
  slam->spinType = 1;
  slam->spinDirection = 1.0f;
  slam->spinValues = {96, 0, 0, 0};
  slam->tick = 480;
  auto* event = AddObject<EventObject>(beatmap, 2000);
  event->key = EventKey::FilterGain;
  event->SetFloatData(0.5f);
  event->order = 3;

  beatmap.chartStops.push_back(std::make_unique<ChartStop>());
  beatmap.laneTogglePoints.push_back(std::make_unique<LaneTogglePoint>());
  beatmap.zoomControlPoints.push_back(std::make_unique<ZoomControlPoint>());
  beatmap.samplePaths.push_back("clap.wav");
  beatmap.switchablePaths.push_back("other.ogg");
  beatmap.customEffects[EffectType::UserDefined0] = GetDefaultEffect(EffectType::Echo);
}

// The ASSERT macros of gtest need a function that returns void, so a failed write is recorded here
// and the test goes on with the bytes it got.
std::vector<std::uint8_t> Write(Beatmap& beatmap) {
  MemoryWriter writer;
  EXPECT_TRUE(beatmap.SerializeBinary(writer));
  return writer.Bytes();
}

std::vector<std::uint8_t> WriteSample() {
  Beatmap beatmap;
  FillChart(beatmap);
  return Write(beatmap);
}

bool Read(const std::vector<std::uint8_t>& bytes, Beatmap& beatmap) {
  MemoryReader reader(bytes);
  return beatmap.SerializeBinary(reader);
}

// Overwrites four bytes in the machine's byte order; memcpy allows an unaligned offset. There is
// no bounds check, so offset + 4 must not pass the end of bytes.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Offset of the object count: the objects fill the end of the file.
std::size_t ObjectCountOffset(const std::vector<std::uint8_t>& bytes) {
  // The four objects take 6 + 16 + 19 + 10 = 51 bytes and the count itself 4, so it starts 55
  // bytes before the end. This holds only for a map that ends with one object of each type.
  return bytes.size() - (ButtonSize + HoldSize + LaserSize + EventSize) - 4;
}

TEST(BinaryMap, RoundTripKeepsWhatTheFormatStores) {
  Beatmap original;
  FillChart(original);
  const std::vector<std::uint8_t> bytes = Write(original);

  // Nine strings are stored, each as a 4-byte length and its characters with no terminator: 36 +
  // 76 = 112 bytes here. Background and foreground are left out because the file does not hold
  // them.
  std::size_t stringBytes = 0;
  for (const std::string* text :
       {&original.settings.title, &original.settings.artist, &original.settings.effector,
        &original.settings.illustrator, &original.settings.reservedText, &original.settings.bpm,
        &original.settings.audioNoFX, &original.settings.audioFX, &original.settings.jacketPath}) {
    stringBytes += 4 + text->size();
  }
  // The fixed-size settings add 23 bytes. With the 8-byte header, two 4-byte counts, two 13-byte
  // timing points and 51 bytes of objects, the sample comes to 228 bytes.
  const std::size_t settingsBytes = stringBytes + 4 + 1 + 1 + 4 + 4 + 4 + 4 + 1;
  EXPECT_EQ(bytes.size(),
            8 + settingsBytes + 4 + 2 * 13 + 4 + ButtonSize + HoldSize + LaserSize + EventSize);
  // The explicit length 8 keeps the zero bytes of the version number, at which a string built from
  // the literal alone would stop.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string("FXMM\x01\0\0\0", 8));

  Beatmap copy;
  LogCapture log;
  ASSERT_TRUE(Read(bytes, copy));
  EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();

  // Fields that the file lacks must come back with their defaults, not with the values
  // FillSettings gave them.
  BeatmapSettings expected = original.settings;
  expected.background.clear();
  expected.foreground.clear();
  expected.total = 0;
  expected.musicVolume = 1.0f;
  EXPECT_EQ(copy.settings, expected);

  ASSERT_EQ(copy.GetTimingPoints().size(), 2u);
  TimingPoint expectedPoint = *original.timingPoints[1];
  expectedPoint.denominator = 4;
  expectedPoint.tickrateOffset = 0;
  EXPECT_EQ(*copy.GetTimingPoints()[0], *original.timingPoints[0]);
  EXPECT_EQ(*copy.GetTimingPoints()[1], expectedPoint);

  const auto& objects = copy.GetObjects();
  ASSERT_EQ(objects.size(), 4u);
  const auto* chip = objects[0]->As<ButtonObject>();
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->time, 0);
  EXPECT_EQ(chip->index, 4);
  EXPECT_FALSE(chip->hasSample);
  EXPECT_EQ(chip->sampleIndex, 0xFF);
  EXPECT_EQ(chip->sampleVolume, 1.0f);

  const auto* hold = objects[1]->As<HoldObject>();
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->time, 100);
  EXPECT_EQ(hold->index, 5);
  EXPECT_EQ(hold->duration, 400);
  EXPECT_EQ(hold->effectType, EffectType::Retrigger);
  EXPECT_EQ(hold->effectParams, (std::array<std::int16_t, 2>{8, -1}));

  const auto* slam = objects[2]->As<LaserObject>();
  ASSERT_NE(slam, nullptr);
  EXPECT_EQ(slam->time, 500);
  EXPECT_EQ(slam->index, 1);
  EXPECT_EQ(slam->flags, LaserObject::Instant | LaserObject::Extended);
  EXPECT_EQ(slam->points, (std::array<float, 2>{0.25f, 1.0f}));
  EXPECT_EQ(slam->spinType, 0);
  EXPECT_EQ(slam->spinDirection, 0.0f);
  EXPECT_EQ(slam->spinValues, (std::array<std::int32_t, 4>{}));
  EXPECT_EQ(slam->tick, 0);

  const auto* event = objects[3]->As<EventObject>();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->time, 2000);
  EXPECT_EQ(event->key, EventKey::FilterGain);
  EXPECT_EQ(event->FloatData(), 0.5f);
  EXPECT_EQ(event->order, 0u);

  EXPECT_TRUE(copy.GetChartStops().empty());
  EXPECT_TRUE(copy.GetLaneTogglePoints().empty());
  EXPECT_TRUE(copy.GetZoomControlPoints().empty());
  EXPECT_TRUE(copy.samplePaths.empty());
  EXPECT_TRUE(copy.switchablePaths.empty());
  EXPECT_TRUE(copy.customEffects.empty());
}

TEST(BinaryMap, NarrowFieldsKeepTheirLowBits) {
  Beatmap original;
  // 300 is 0x12C, and one byte keeps 0x2C, which is 44. The hold's effect type has two bytes, so
  // 0x30102 reads back as 0x0102.
  original.settings.filterType = static_cast<EffectType>(300);
  AddHold(original, 0, 100, 4)->effectType = static_cast<EffectType>(0x30102);
  const std::vector<std::uint8_t> bytes = Write(original);
  // The settings block of empty strings ends with the filter type byte, before the point count.
  EXPECT_EQ(bytes[8 + 9 * 4 + 4 + 2 + 16], 0x2C);

  Beatmap copy;
  ASSERT_TRUE(Read(bytes, copy));
  EXPECT_EQ(copy.settings.filterType, static_cast<EffectType>(44));
  EXPECT_EQ(copy.GetObjects()[0]->As<HoldObject>()->effectType, static_cast<EffectType>(0x0102));
}

TEST(BinaryMap, LaserSegmentsLinkWhereOneEndsAndTheNextStarts) {
  // No segment is linked here, since AddLaser gets no prev; the links checked in the copy were
  // made by the read. Segment 0 ends at 0 + 500 = 500, where segment 2 of the same laser starts.
  Beatmap original;
  AddLaser(original, 0, 500, 1);
  AddLaser(original, 200, 100, 0);  // the other laser in between does not break the chain
  AddLaser(original, 500, 300, 1);
  AddLaser(original, 1000, 500, 0);
  AddLaser(original, 1501, 300, 0);  // one millisecond late: not linked
  Beatmap copy;
  ASSERT_TRUE(Read(Write(original), copy));

  auto laser = [&](std::size_t i) { return copy.GetObjects()[i]->As<LaserObject>(); };
  EXPECT_EQ(laser(0)->next, laser(2));
  EXPECT_EQ(laser(2)->prev, laser(0));
  EXPECT_EQ(laser(2)->next, nullptr);
  EXPECT_EQ(laser(1)->next, nullptr);  // 200 + 100 is not 1000
  // 1000 + 500 is 1500, one short of the start at 1501, so neither side of this gap has a link.
  EXPECT_EQ(laser(3)->next, nullptr);
  EXPECT_EQ(laser(4)->prev, nullptr);
}

TEST(BinaryMap, BadMagicAndVersionChangeNothing) {
  std::vector<std::uint8_t> bytes = WriteSample();
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    const char* message;
  } cases[] = {
      {"magic", 3, 'N', "Invalid map format"},
      {"version", 4, 2, "Incompatible map version [2], loader is version 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> damaged = bytes;
    damaged[c.offset] = c.value;
    Beatmap beatmap;
    LogCapture log;
    EXPECT_FALSE(Read(damaged, beatmap));
    EXPECT_EQ(log.Count(LogSeverity::Warning, c.message), 1) << log.Dump();
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(beatmap.settings, BeatmapSettings());
  }
}

TEST(BinaryMap, DamagedFieldsAreRejectedWithTheirReason) {
  const std::vector<std::uint8_t> bytes = WriteSample();
  const std::size_t objectCount = ObjectCountOffset(bytes);
  // The first object's type byte comes right after the 4-byte count, and a laser's index after its
  // type byte and 4-byte time. The point count lies 2 * 13 + 4 = 30 bytes before the object count.
  const std::size_t firstObject = objectCount + 4;
  const std::size_t laserIndex = firstObject + ButtonSize + HoldSize + 1 + 4;
  const std::size_t pointCount = objectCount - 2 * 13 - 4;
  // An object count of 0xFFFFFFFF is refused up front against the bytes left. A count of 5 passes
  // that check, as 51 bytes are left and a button takes 6, and fails when the fifth object, number
  // 4, finds no more bytes. Offset 8 holds the length of the first settings string, right after
  // the header.
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
    bool wholeWord;
    const char* reason;
  } cases[] = {
      {"type 0", firstObject, 0, false, "object 0 has the unknown type 0"},
      {"type 5", firstObject, 5, false, "object 0 has the unknown type 5"},
      {"laser index", laserIndex, 2, false, "laser object 2 has the laser index 2"},
      {"object count", objectCount, 0xFFFFFFFF, true,
       "4294967295 objects are more than the rest of the file holds"},
      {"object count past the end", objectCount, 5, true, "the file ends inside object 4"},
      {"point count", pointCount, 0x10000000, true,
       "268435456 timing points are more than the rest of the file holds"},
      {"string length", 8, 0xFFFFFFF0, true, "the file ends inside the settings block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> damaged = bytes;
    // Type and index are single bytes; writing all four would also change the fields that follow
    // and could bring up another message.
    if (c.wholeWord) {
      PutU32(damaged, c.offset, c.value);
    } else {
      damaged[c.offset] = static_cast<std::uint8_t>(c.value);
    }
    Beatmap beatmap;
    LogCapture log;
    EXPECT_FALSE(Read(damaged, beatmap));
    EXPECT_EQ(log.Count(LogSeverity::Warning, std::string("Damaged binary map: ") + c.reason), 1)
        << log.Dump();
    EXPECT_EQ(log.Lines().size(), 1u);
    // In the case with 5 objects, four have already been read when the failure comes, and still
    // none may remain.
    EXPECT_TRUE(beatmap.GetObjects().empty());
    EXPECT_TRUE(beatmap.GetTimingPoints().empty());
  }
}

// A map of bare buttons (6 bytes each in the file, several times that in memory) is bounded like
// a KSH chart: its objects may take 16 MiB plus 5 bytes for each byte of the file. A count past
// that is refused before any object is made; one below it loads.
TEST(BinaryMap, AMapDenserThanItsSizeAllowsIsRefusedBeforeItsObjectsAreMade) {
  // With n buttons the cost is n * ChartObjectMemoryCost and the allowance is ChartMemoryAnyChart
  // + 5 * 6 * n, so the two meet at n = ChartMemoryAnyChart / (ChartObjectMemoryCost - 30). The
  // object cost must be above 30 for this to work. The few bytes outside the objects are ignored,
  // which the tenth on either side covers.
  const std::uint64_t buttonsAtTheBound =
      ChartMemoryAnyChart / (ChartObjectMemoryCost - ChartMemoryPerFileByte * ButtonSize);
  struct Case {
    const char* name;
    std::uint64_t buttons;
    bool loads;
  } cases[] = {
      {"a tenth below the bound", buttonsAtTheBound * 9 / 10, true},
      {"a tenth above the bound", buttonsAtTheBound * 11 / 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes;
    {
      // The inner block destroys the source chart before the read, so the two large charts are not
      // in memory together.
      Beatmap dense;
      AddTimingPoint(dense, 0, 500.0);
      for (std::uint64_t i = 0; i < c.buttons; ++i)
        AddButton(dense, static_cast<std::int32_t>(i), static_cast<std::uint8_t>(i % 4));
      bytes = Write(dense);
    }
    Beatmap beatmap;
    LogCapture log;
    EXPECT_EQ(Read(bytes, beatmap), c.loads);
    if (c.loads) {
      EXPECT_EQ(beatmap.GetObjects().size(), c.buttons);
    } else {
      EXPECT_EQ(log.Count(LogSeverity::Warning,
                          "Damaged binary map: " + std::to_string(c.buttons) +
                              " objects would need more memory than a map of its size can"),
                1)
          << log.Dump();
      EXPECT_TRUE(beatmap.GetObjects().empty());
    }
  }
}

TEST(BinaryMap, EveryTruncatedPrefixIsRejected) {
  const std::vector<std::uint8_t> bytes = WriteSample();
  // Starts at the empty file and stops one byte short of the whole sample, which would load. The
  // warning's text is not compared, since it depends on where the cut falls.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    Beatmap beatmap;
    LogCapture log;
    MemoryReader reader(bytes.data(), length);
    EXPECT_FALSE(beatmap.SerializeBinary(reader));
    EXPECT_EQ(log.Count(LogSeverity::Warning), 1) << log.Dump();
    EXPECT_TRUE(beatmap.GetObjects().empty());
  }
}

// A binary map with an '=' byte and no line break would pass as a KSH header: it must never be
// read as KSH.
TEST(BeatmapLoad, BinaryMapsGoStraightToTheBinaryRoute) {
  const std::vector<std::uint8_t> bytes = WriteSample();
  ASSERT_NE(std::find(bytes.begin(), bytes.end(), '='), bytes.end());
  MemoryReader reader(bytes);
  Beatmap beatmap;
  LogCapture log;
  ASSERT_TRUE(beatmap.Load(reader, false)) << log.Dump();
  EXPECT_EQ(beatmap.GetObjects().size(), 4u);
  EXPECT_EQ(beatmap.settings.title, "Title=1");
}

TEST(BeatmapLoad, TextIsTriedAsKshFirstThenAsBinary) {
  {
    const std::string chart = "title=Song\r\nt=120\r\n--\r\n1000|00|--\r\n--\r\n";
    MemoryReader reader(chart);
    Beatmap beatmap;
    LogCapture log;
    ASSERT_TRUE(beatmap.Load(reader, false)) << log.Dump();
    EXPECT_EQ(beatmap.settings.title, "Song");
    // This is the warning the binary reader gives for a wrong magic, so its absence shows that the
    // text route was enough.
    EXPECT_FALSE(log.Contains("Invalid map format"));
  }
  {
    const std::string notAChart = "no header here\r\n";
    MemoryReader reader(notAChart);
    Beatmap beatmap;
    LogCapture log;
    // The text does not pass as a KSH chart, so the binary reader gets it and its magic check
    // gives the one warning.
    EXPECT_FALSE(beatmap.Load(reader, false));
    EXPECT_EQ(log.Count(LogSeverity::Warning, "Invalid map format"), 1) << log.Dump();
  }
}

}  // namespace
