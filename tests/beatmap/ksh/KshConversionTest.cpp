/*
 * Converts ksh texts into a Beatmap and checks the objects, timing points, events and warnings. A
 * 4/4 measure has 960 ticks, 240 to a quarter note; they are divided by the number of note lines
 * to give the step of a line, and the tempo map turns ticks into rounded milliseconds. Buttons, FX
 * and lasers that stay open over several lines become holds and laser segments, and an end event
 * is put two seconds after the last line. A chart that is rejected must leave the Beatmap as if
 * nothing had been read, because Load then tries the same data as a binary map. Most tests build
 * their text from measures of equal lines, so that expected times are simple multiples of a step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "beatmap/Beatmap.h"
#include "beatmap/ksh/KshEffects.h"
#include "shared/MemoryStream.h"
#include "tests/beatmap/ksh/KshFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// The times come in the order in which the beatmap stores its objects, so the comparisons below
// check the sorting as well.
std::vector<std::int32_t> ChipTimes(const Beatmap& beatmap, std::uint8_t lane) {
  std::vector<std::int32_t> times;
  for (const ButtonObject* chip : ObjectsOf<ButtonObject>(beatmap))
    if (chip->index == lane) times.push_back(chip->time);
  return times;
}

// Gives null when there is no end event, so callers test the result before reading its time.
const EventObject* ChartEnd(const Beatmap& beatmap) {
  for (const EventObject* event : ObjectsOf<EventObject>(beatmap))
    if (event->key == EventKey::ChartEnd) return event;
  return nullptr;
}

}  // namespace

TEST(KshConversionTest, LinesAreTimedByMeasureLength) {
  Beatmap beatmap;
  ASSERT_TRUE(
      LoadKshText(KshChart(Concat({Measure(4, "1000|00|--"), Measure(8, "1000|00|--")})), beatmap));
  // Four lines share 2000 ms at 500 ms a line, eight lines at 250 ms; the second measure starts
  // where the first one ends.
  EXPECT_EQ(ChipTimes(beatmap, 0), (std::vector<std::int32_t>{0, 500, 1000, 1500, 2000, 2250, 2500,
                                                              2750, 3000, 3250, 3500, 3750}));
  ASSERT_NE(ChartEnd(beatmap), nullptr);
  // The last line is at 3750 ms, and the end comes 2000 ms after it.
  EXPECT_EQ(ChartEnd(beatmap)->time, 5750);
  ASSERT_EQ(beatmap.GetTimingPoints().size(), 1u);
  EXPECT_EQ(beatmap.GetTimingPoints()[0]->beatDuration, 500.0);
  // The chart has no lane option, so this point is one that the conversion adds by itself.
  ASSERT_EQ(beatmap.GetLaneTogglePoints().size(), 1u);
  EXPECT_EQ(beatmap.GetLaneTogglePoints()[0]->duration, 1);
}

TEST(KshConversionTest, TimeSignatureSetsTheMeasureLength) {
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(
      KshChart(Concat({{"beat=3/4"}, Measure(3, "1000|00|--"), Measure({"1000|00|--"})})),
      beatmap));
  // 3/4 has 720 ticks, so three lines are 240 ticks or 500 ms apart and the next measure starts at
  // 1500 ms, not 2000.
  EXPECT_EQ(ChipTimes(beatmap, 0), (std::vector<std::int32_t>{0, 500, 1000, 1500}));
  // A change at tick 0 changes the first point instead of adding one.
  ASSERT_EQ(beatmap.GetTimingPoints().size(), 1u);
  EXPECT_EQ(beatmap.GetTimingPoints()[0]->numerator, 3);
  EXPECT_EQ(beatmap.GetTimingPoints()[0]->denominator, 4);
}

TEST(KshConversionTest, TimeSignatureChangedInsideAMeasureSetsTheStepOfTheLinesAfter) {
  // 4/4 at 120 BPM: 240 ticks (500 ms) a line of four. From the line with "beat=2/4" on, 120.
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(
      KshChart(
          Concat({{"1000|00|--", "beat=2/4"}, Measure(3, "1000|00|--"), Measure(2, "1000|00|--")})),
      beatmap));
  // The line that carries the change keeps its time of 500 ms; only the steps after it are 250 ms.
  // The next measure starts one such step after 1000 ms and divides its 480 ticks by two lines,
  // which gives 500 ms again.
  EXPECT_EQ(ChipTimes(beatmap, 0), (std::vector<std::int32_t>{0, 500, 750, 1000, 1250, 1750}));
}

// The tick lost to the division is not made up: a full 960 ticks would start the second measure at
// 2000 ms, but it starts at 1998.
TEST(KshConversionTest, TickStepDropsTheRemainder) {
  Beatmap beatmap;
  ASSERT_TRUE(
      LoadKshText(KshChart(Concat({Measure(7, "1000|00|--"), Measure({"1000|00|--"})})), beatmap));
  // 137 ticks per line at 500/240 ms per tick, rounded half away from zero; the next measure
  // starts at tick 959.
  EXPECT_EQ(ChipTimes(beatmap, 0),
            (std::vector<std::int32_t>{0, 285, 571, 856, 1142, 1427, 1713, 1998}));
}

TEST(KshConversionTest, TempoChangesAccumulateFromTheFirstPoint) {
  // The times a walk over the tempo map from its first point gives, summed in its order.
  struct Point {
    std::uint32_t tick;
    double beatDuration;
  };
  const std::vector<Point> points = {
      {0, 60000.0 / 137.3}, {411, 60000.0 / 201.7}, {685, 60000.0 / 88.8}, {1151, 60000.0 / 155}};
  auto reference = [&points](std::uint32_t tick) {
    // The walk starts at the time of the first point, which the header's "o=-55" sets.
    double time = -55;
    const Point* previous = &points[0];
    for (const Point& point : points) {
      if (point.tick > tick) break;
      // The beat length goes through the BPM and back, which looks needless, but floating-point
      // results depend on the order of operations, and a changed last bit can tip the rounding to
      // whole milliseconds.
      time += 60000 / (60000 / previous->beatDuration) / 240 * (point.tick - previous->tick);
      previous = &point;
    }
    return static_cast<std::int32_t>(std::round(
        60000 / (60000 / previous->beatDuration) / 240 * (tick - previous->tick) + time));
  };

  const std::vector<std::string> body = {
      "1000|00|--", "1000|00|--", "1000|00|--", "t=201.7",    "1000|00|--", "1000|00|--",
      "t=88.8",     "1000|00|--", "1000|00|--", "--",         "1000|00|--", "t=155",
      "1000|00|--", "1000|00|--", "1000|00|--", "1000|00|--", "--"};
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(body, {"t=137.3", "o=-55"}), beatmap));

  std::vector<std::int32_t> expected;
  for (std::uint32_t line = 0; line < 7; ++line) expected.push_back(reference(line * 137));
  for (std::uint32_t line = 0; line < 5; ++line) expected.push_back(reference(959 + line * 192));
  EXPECT_EQ(ChipTimes(beatmap, 0), expected);

  const auto& timing = beatmap.GetTimingPoints();
  ASSERT_EQ(timing.size(), 4u);
  EXPECT_EQ(timing[0]->time, -55);
  // A timing point's time is rounded like that of a note on the same tick, so both fall on the
  // same millisecond.
  EXPECT_EQ(timing[2]->time, reference(685));
  EXPECT_EQ(timing[3]->beatDuration, 60000.0 / 155);
}

TEST(KshConversionTest, ChipsAndHolds) {
  // Lane 0: "2" on one line; lane 1: "2" on two lines; lane 2: "2", "2", "1".
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(
      KshChart(Concat({Measure({"2220|00|--", "0220|00|--", "0010|00|--", "0000|00|--",
                                "0000|00|--", "0000|00|--", "0000|00|--", "0000|00|--"})})),
      beatmap));
  // For the buttons "1" is a chip and "2" a hold, but a "2" that lasts a single line becomes a
  // chip.
  EXPECT_EQ(ChipTimes(beatmap, 0), (std::vector<std::int32_t>{0}));
  const auto holds = ObjectsOf<HoldObject>(beatmap);
  ASSERT_EQ(holds.size(), 2u);
  EXPECT_EQ(holds[0]->index, 1);
  EXPECT_EQ(holds[0]->time, 0);
  EXPECT_EQ(holds[0]->duration, 500);
  EXPECT_EQ(holds[1]->index, 2);
  // Three lines of 250 ms: the "1" after the two "2" lengthens the open hold and makes no chip of
  // its own, as the count of one button below confirms.
  EXPECT_EQ(holds[1]->duration, 750);
  EXPECT_EQ(ObjectsOf<ButtonObject>(beatmap).size(), 1u);
}

TEST(KshConversionTest, HoldsReachingTheLastLineEndAtItsStart) {
  Beatmap beatmap;
  // The FX columns use the digits the other way round: here "1" is the hold and "2" the chip.
  ASSERT_TRUE(LoadKshText(KshChart(Measure(4, "2000|10|--")), beatmap));
  const auto holds = ObjectsOf<HoldObject>(beatmap);
  ASSERT_EQ(holds.size(), 2u);
  for (const HoldObject* hold : holds) {
    EXPECT_EQ(hold->time, 0);
    // The four lines start at 0, 500, 1000 and 1500 ms. No line follows to close the holds, so
    // they end where the last line starts and not at the measure's end of 2000 ms.
    EXPECT_EQ(hold->duration, 1500);
  }
}

// Either FX lane: its own effect option cuts its hold, the other lane's does not.
TEST(KshConversionTest, FxHoldIsCutWhereItsEffectChanges) {
  struct Lane {
    const char* option;
    const char* holdLine;
    std::uint8_t index;
  };
  for (const Lane& lane :
       {Lane{"fx-l=Gate;16", "0000|10|--", 4}, Lane{"fx-r=Gate;16", "0000|01|--", 5}}) {
    SCOPED_TRACE(lane.option);
    // Builds four hold lines with the option placed before line optionLine, then an empty line
    // that closes the hold.
    auto chart = [&lane](int optionLine) {
      std::vector<std::string> body;
      for (int line = 0; line < 4; ++line) {
        if (line == optionLine) body.push_back(lane.option);
        body.push_back(lane.holdLine);
      }
      body.push_back("0000|00|--");
      body.push_back("--");
      return KshChart(body);
    };

    Beatmap cut;
    ASSERT_TRUE(LoadKshText(chart(2), cut));
    const auto holds = ObjectsOf<HoldObject>(cut);
    ASSERT_EQ(holds.size(), 2u);
    // Five lines of 400 ms.
    EXPECT_EQ(holds[0]->index, lane.index);
    EXPECT_EQ(holds[0]->time, 0);
    EXPECT_EQ(holds[0]->duration, 800);
    EXPECT_EQ(holds[0]->effectType, EffectType::None);
    EXPECT_EQ(holds[1]->time, 800);
    EXPECT_EQ(holds[1]->duration, 800);
    EXPECT_EQ(holds[1]->effectType, EffectType::Gate);
    // The option gives one parameter; the second is marked as not given by -1.
    EXPECT_EQ(holds[1]->effectParams, (std::array<std::int16_t, 2>{16, -1}));
    // The two parts are linked both ways, which marks the second as a continuation of the first
    // and not a new hold.
    EXPECT_EQ(holds[0]->next, holds[1]);
    EXPECT_EQ(holds[1]->prev, holds[0]);
    EXPECT_EQ(holds[0]->prev, nullptr);

    // On the second line the hold has not yet outlasted a line: it is not cut.
    Beatmap whole;
    ASSERT_TRUE(LoadKshText(chart(1), whole));
    const auto one = ObjectsOf<HoldObject>(whole);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]->duration, 1600);
    EXPECT_EQ(one[0]->effectType, EffectType::None);
  }
  // The other lane's effect leaves a hold whole.
  Beatmap other;
  ASSERT_TRUE(LoadKshText(
      KshChart({"0000|10|--", "0000|10|--", "fx-r=Gate;16", "0000|10|--", "0000|00|--", "--"}),
      other));
  const auto holds = ObjectsOf<HoldObject>(other);
  ASSERT_EQ(holds.size(), 1u);
  // Four lines of 500 ms.
  EXPECT_EQ(holds[0]->duration, 1500);
}

// An effect's parameter set on a line where the FX lane is empty, with nothing open on it, is
// forgotten there: a hold started later takes the effect's default parameter.
TEST(KshConversionTest, AnEmptyFxLaneForgetsTheParameterOfItsEffect) {
  struct Case {
    std::vector<std::string> body;
    std::int16_t parameter;
  };
  const std::vector<Case> cases = {
      {{"fx-l=Gate;16", "0000|10|--", "0000|10|--", "0000|00|--", "--"}, 16},
      {{"fx-l=Gate;16", "0000|00|--", "0000|10|--", "0000|10|--", "0000|00|--", "--"},
       DefaultFxParameter(EffectType::Gate)},
      {{"fx-r=Gate;16", "0000|00|--", "0000|01|--", "0000|01|--", "0000|00|--", "--"},
       DefaultFxParameter(EffectType::Gate)},
  };
  // Guards the test itself: if the default were 16, a remembered parameter and a forgotten one
  // would look the same.
  ASSERT_NE(DefaultFxParameter(EffectType::Gate), 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body[1]);
    Beatmap beatmap;
    ASSERT_TRUE(LoadKshText(KshChart(c.body), beatmap));
    const auto holds = ObjectsOf<HoldObject>(beatmap);
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0]->effectType, EffectType::Gate);
    EXPECT_EQ(holds[0]->effectParams[0], c.parameter);
  }
}

TEST(KshConversionTest, FxChipThenRetriggerHold) {
  Beatmap beatmap;
  // The four lines are 500 ms apart. The "2" is a chip on the first line, and the two "S" lines
  // form a hold from 500 to 1500 ms.
  ASSERT_TRUE(LoadKshText(
      KshChart(Measure({"0000|20|--", "0000|S0|--", "0000|S0|--", "0000|00|--"})), beatmap));
  const auto chips = ObjectsOf<ButtonObject>(beatmap);
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0]->index, 4);
  EXPECT_EQ(chips[0]->time, 0);
  // No sample option stands before the chip, so it has no sample and the index stays at 0.
  EXPECT_FALSE(chips[0]->hasSample);
  EXPECT_EQ(chips[0]->sampleIndex, 0);
  const auto holds = ObjectsOf<HoldObject>(beatmap);
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(holds[0]->time, 500);
  EXPECT_EQ(holds[0]->duration, 1000);
  EXPECT_EQ(holds[0]->effectType, EffectType::Retrigger);
  EXPECT_EQ(holds[0]->effectParams, (std::array<std::int16_t, 2>{8, 0}));
}

TEST(KshConversionTest, FxHoldEffectsByCharacter) {
  struct Case {
    std::string option;
    char character;
    EffectType type;
    std::array<std::int16_t, 2> params;
  };
  // A letter brings its own effect and first parameter, which options can replace: "B" alone gives
  // 5, with fx-l_param1=12 it gives 12. With "1", or a character that names no effect such as "Z",
  // the effect comes from the fx-l option. The same effect can then start from another value:
  // Flanger has 5000 by letter but 2000 by option.
  const std::vector<Case> cases = {
      {"", 'B', EffectType::Bitcrush, {5, 0}},
      {"fx-l_param1=12", 'B', EffectType::Bitcrush, {12, 0}},
      {"", 'A', EffectType::TapeStop, {50, 0}},
      {"fx-l=TapeStop;30;7", 'A', EffectType::TapeStop, {30, 7}},
      {"", 'F', EffectType::Flanger, {5000, 0}},
      {"", 'K', EffectType::Gate, {12, 0}},
      {"", 'W', EffectType::Retrigger, {24, 0}},
      {"", 'X', EffectType::Wobble, {12, 0}},
      {"", 'D', EffectType::SideChain, {0, 0}},
      {"fx-l=Flanger", '1', EffectType::Flanger, {2000, 0}},
      {"fx-l=Phaser;300", 'Z', EffectType::Phaser, {300, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + c.character);
    std::vector<std::string> body;
    if (!c.option.empty()) body.push_back(c.option);
    const std::string line = std::string("0000|") + c.character + "0|--";
    body.insert(body.end(), {line, line, "0000|00|--", "--"});
    Beatmap beatmap;
    ASSERT_TRUE(LoadKshText(KshChart(body), beatmap));
    const auto holds = ObjectsOf<HoldObject>(beatmap);
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(holds[0]->effectType, c.type);
    EXPECT_EQ(holds[0]->effectParams, c.params);
  }
}

TEST(KshConversionTest, ChipSamples) {
  Beatmap beatmap;
  ASSERT_TRUE(
      LoadKshText(KshChart(Measure({"fx-l_se=clap;50", "0000|20|--", "fx-r_se=kick", "0000|02|--",
                                    "fx-l_se=kick;20", "0000|20|--", "0000|20|--"})),
                  beatmap));
  const auto chips = ObjectsOf<ButtonObject>(beatmap);
  ASSERT_EQ(chips.size(), 4u);
  // A sample name is stored once: "kick" is used on both FX lanes, and both chips point to index
  // 1.
  EXPECT_EQ(beatmap.samplePaths, (std::vector<std::string>{"clap", "kick"}));
  EXPECT_TRUE(chips[0]->hasSample);
  EXPECT_EQ(chips[0]->sampleIndex, 0);
  // The number after the name is a percentage, so 50 becomes 0.5; without one the volume is 1.0,
  // as for the next chip.
  EXPECT_FLOAT_EQ(chips[0]->sampleVolume, 0.5f);
  EXPECT_EQ(chips[1]->index, 5);
  EXPECT_EQ(chips[1]->sampleIndex, 1);
  EXPECT_FLOAT_EQ(chips[1]->sampleVolume, 1.0f);
  EXPECT_EQ(chips[2]->sampleIndex, 1);
  EXPECT_FLOAT_EQ(chips[2]->sampleVolume, 0.2f);
  EXPECT_FALSE(chips[3]->hasSample);  // the sample option holds for its own line only
}

TEST(KshConversionTest, SlamOrSlopeByDistance) {
  // Puts the two laser points on neighbouring lines, so the number of lines in the measure sets
  // their distance: 30 ticks with 32 lines, 60 ticks with 16.
  auto load = [](int lines, Beatmap& beatmap) {
    std::vector<std::string> measure(lines, "0000|00|--");
    measure[0] = "0000|00|0-";
    measure[1] = "0000|00|o-";
    return LoadKshText(KshChart(Measure(measure)), beatmap);
  };
  Beatmap slam;
  ASSERT_TRUE(load(32, slam));
  auto lasers = ObjectsOf<LaserObject>(slam);
  ASSERT_EQ(lasers.size(), 1u);
  // 30 ticks are near enough for the jump to become a slam; the same jump over 60 ticks further
  // down is an ordinary slope.
  EXPECT_EQ(lasers[0]->flags, LaserObject::Instant);
  EXPECT_EQ(lasers[0]->time, 0);
  EXPECT_EQ(lasers[0]->duration, 63);  // 62.5 ms, rounded away from zero
  // The positions run from "0" at the left edge, 0.0, to "o" at the right edge, 1.0.
  EXPECT_EQ(lasers[0]->points, (std::array<float, 2>{0.0f, 1.0f}));

  Beatmap slope;
  ASSERT_TRUE(load(16, slope));
  lasers = ObjectsOf<LaserObject>(slope);
  ASSERT_EQ(lasers.size(), 1u);
  EXPECT_EQ(lasers[0]->flags, 0);
  EXPECT_EQ(lasers[0]->time, 0);
  EXPECT_EQ(lasers[0]->duration, 125);
}

TEST(KshConversionTest, LaserChainsSlamsAndConnectors) {
  // 32 lines of 62.5 ms: a slam, a slope of four lines, then two slams in a row.
  std::vector<std::string> lines(32, "0000|00|:-");
  lines[0] = "0000|00|0-";
  lines[1] = "0000|00|o-";
  lines[5] = "0000|00|P-";
  lines[6] = "0000|00|0-";
  lines[7] = "0000|00|o-";
  // The "-" ends the laser. The ":" on the lines after it have no open laser to continue and make
  // nothing, which the count of five segments checks.
  lines[8] = "0000|00|--";
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure(lines)), beatmap));
  const auto lasers = ObjectsOf<LaserObject>(beatmap);
  ASSERT_EQ(lasers.size(), 5u);
  // Sorted by time, slams first among equals.
  const LaserObject* slam1 = lasers[0];
  const LaserObject* slope = lasers[1];
  EXPECT_TRUE(slam1->IsInstant());
  EXPECT_EQ(slam1->duration, 0);  // followed by a segment that starts at its time
  EXPECT_EQ(slope->time, 0);
  EXPECT_EQ(slope->duration, 313);
  // "P" is the middle position, halfway between "0" and "o".
  EXPECT_EQ(slope->points, (std::array<float, 2>{1.0f, 0.5f}));
  EXPECT_EQ(slam1->next, slope);
  EXPECT_EQ(slope->prev, slam1);

  const LaserObject* slam2 = slope->next;
  ASSERT_NE(slam2, nullptr);
  EXPECT_TRUE(slam2->IsInstant());
  EXPECT_EQ(slam2->time, 313);
  EXPECT_EQ(slam2->points, (std::array<float, 2>{0.5f, 0.0f}));
  // The second slam takes place at 313 ms and the third at 375 ms, so a flat segment at the
  // position between them, 0.0, fills the time and keeps the chain linked.
  const LaserObject* connector = slam2->next;
  ASSERT_NE(connector, nullptr);
  EXPECT_FALSE(connector->IsInstant());
  EXPECT_EQ(connector->time, 313);
  // The duration is the difference of two rounded times, 62 ms, and not the rounded step of 63 ms,
  // so the segment ends exactly where the next slam starts.
  EXPECT_EQ(connector->duration, 375 - 313);
  EXPECT_EQ(connector->points, (std::array<float, 2>{0.0f, 0.0f}));
  const LaserObject* slam3 = connector->next;
  ASSERT_NE(slam3, nullptr);
  EXPECT_EQ(slam3->prev, connector);
  EXPECT_TRUE(slam3->IsInstant());
  EXPECT_EQ(slam3->time, 375);
  EXPECT_EQ(slam3->points, (std::array<float, 2>{0.0f, 1.0f}));
  EXPECT_EQ(slam3->next, nullptr);
}

TEST(KshConversionTest, WideRangeLastsUntilTheLaserEnds) {
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure({"laserrange_l=2x", "0000|00|00", "0000|00|55",
                                            "0000|00|--", "0000|00|00", "0000|00|99"})),
                          beatmap));
  std::vector<std::uint8_t> leftFlags, rightFlags;
  for (const LaserObject* laser : ObjectsOf<LaserObject>(beatmap))
    (laser->index == 0 ? leftFlags : rightFlags).push_back(laser->flags);
  // The option concerns the left laser alone and is dropped when that laser ends on the "--" line,
  // so the second left laser has the normal width again without another option.
  EXPECT_EQ(leftFlags, (std::vector<std::uint8_t>{LaserObject::Extended, 0}));
  EXPECT_EQ(rightFlags, (std::vector<std::uint8_t>{0, 0}));
}

TEST(KshConversionTest, SpinMarksOnSlams) {
  struct Case {
    std::string mark;
    std::int32_t type;
    float direction;
    std::array<std::int32_t, 4> values;
  };
  // A mark needs its sign, its direction and whole numbers: one value after "@", four after "S".
  // If one of them is missing or is not a number, the entire mark is ignored, so "S>1;2;x;4" does
  // not keep the values that could be read.
  const std::vector<Case> cases = {
      {"@(192", 1, -1.0f, {192, 0, 0, 0}},
      {"@>96", 2, 1.0f, {96, 0, 0, 0}},
      {"S<12;3;4;5", 3, -1.0f, {12, 3, 4, 5}},
      {"@", 0, 0.0f, {}},
      {"@(abc", 0, 0.0f, {}},
      {"S>1;2;3", 0, 0.0f, {}},
      {"S>1;2;x;4", 0, 0.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    LogCapture log;
    std::vector<std::string> lines(32, "0000|00|--");
    lines[0] = "0000|00|0-" + c.mark;
    lines[1] = "0000|00|o-";
    Beatmap beatmap;
    ASSERT_TRUE(LoadKshText(KshChart(Measure(lines)), beatmap));
    const auto lasers = ObjectsOf<LaserObject>(beatmap);
    ASSERT_EQ(lasers.size(), 1u);
    EXPECT_EQ(lasers[0]->spinType, c.type);
    EXPECT_EQ(lasers[0]->spinDirection, c.direction);
    EXPECT_EQ(lasers[0]->spinValues, c.values);
    // A malformed mark is dropped without a warning, unlike an unknown option or a bad laser
    // character.
    EXPECT_EQ(log.Count(LogSeverity::Warning), 0) << log.Dump();
  }
}

TEST(KshConversionTest, InvalidLaserCharacterCountsAsLeftEdge) {
  LogCapture log;
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure({"0000|00|o-", "0000|00|?-", "0000|00|--"})), beatmap));
  const auto lasers = ObjectsOf<LaserObject>(beatmap);
  ASSERT_EQ(lasers.size(), 1u);
  // The unknown character still makes a point, at 0.0, so the laser goes from the right edge to
  // the left and is not broken off.
  EXPECT_EQ(lasers[0]->points, (std::array<float, 2>{1.0f, 0.0f}));
  EXPECT_EQ(log.Count(LogSeverity::Warning, "Invalid laser control point '?'"), 1);
}

TEST(KshConversionTest, SameTimeObjectsSortSlamsFirstAndEventsByOptionOrder) {
  // At this tempo every line falls on 0 ms.
  std::vector<std::string> lines(32, "0000|00|--");
  lines[0] = "1000|00|0-";
  lines[1] = "0000|00|o-";
  lines.insert(lines.begin() + 1, "filtertype=hpf1");
  lines.insert(lines.begin(), {"pfiltergain=50", "tilt=zero"});
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure(lines), {"t=1000000"}), beatmap));
  const auto& objects = beatmap.GetObjects();
  // One slam, one chip, three events from the options and the end event.
  ASSERT_EQ(objects.size(), 6u);
  const LaserObject* first = objects[0]->As<LaserObject>();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsInstant());
  std::vector<EventKey> keys;
  for (const auto& object : objects) {
    EXPECT_EQ(object->time,
              object->As<EventObject>() && object->As<EventObject>()->key == EventKey::ChartEnd
                  ? 2000
                  : 0);
    if (const EventObject* event = object->As<EventObject>()) keys.push_back(event->key);
  }
  // The filter type comes before the tilt although it stands on a later line: events at the same
  // time follow a fixed order of options, not their place in the text.
  EXPECT_EQ(keys, (std::vector<EventKey>{EventKey::FilterGain, EventKey::FilterType, EventKey::Tilt,
                                         EventKey::ChartEnd}));
}

TEST(KshConversionTest, UnknownOptionNamesMeasureAndLine) {
  LogCapture log;
  std::vector<std::string> last(8, "0000|00|--");
  last.insert(last.begin() + 5, "mystery=1");
  Beatmap beatmap;
  ASSERT_TRUE(
      LoadKshText(KshChart(Concat({Measure(1), Measure(2), Measure(4), Measure(last)})), beatmap));
  EXPECT_EQ(log.Count(LogSeverity::Warning, "[KSH]Unkown map parameter at 3:5: mystery"), 1)
      << log.Dump();
}

TEST(KshConversionTest, EmptyMeasureEndsTheConversion) {
  struct Case {
    const char* name;
    std::vector<std::string> body;
    std::int32_t end;
  };
  const std::vector<Case> cases = {
      {"no lines", {}, 2000},
      {"first measure empty", Concat({{"--"}, Measure(4, "1000|00|--")}), 2000},
      {"empty measure after holds",
       Concat({Measure(4, "2000|00|--"), {"--"}, Measure(4, "1000|00|--")}), 3500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Beatmap beatmap;
    ASSERT_TRUE(LoadKshText(KshChart(c.body), beatmap));
    // The end event is the only object. The chips after the empty measure are not read, and the
    // hold still open when the conversion stops there is not added, unlike one that reaches the
    // chart's last line.
    ASSERT_EQ(beatmap.GetObjects().size(), 1u);
    ASSERT_NE(ChartEnd(beatmap), nullptr);
    // With no line read the end is 2000 ms after time 0; in the last case it is 2000 ms after the
    // fourth line, at 1500 ms.
    EXPECT_EQ(ChartEnd(beatmap)->time, c.end);
  }
}

// The end is placed two seconds after the last line, timed as that line was read: before its own
// options, which may retime its tick, and through every tempo change before it.
TEST(KshConversionTest, ChartEndFollowsTheLastLineAsItWasTimed) {
  std::vector<std::string> retimed(192, "0000|00|--");
  // 5 ticks a line: at 100,000 BPM the last line falls in the millisecond of the line before,
  // so its tempo change rewrites that point's tempo, which would move the line to 3229 ms.
  retimed.insert(retimed.begin() + 191, "t=1");
  retimed.insert(retimed.begin() + 190, "t=100000");
  struct Case {
    const char* name;
    std::vector<std::string> body;
    std::int32_t end;
  };
  // The lines of the first case are at 0, 500, 750 and 1000 ms, as the tempo doubles from the
  // second line on, so the end is at 3000. In the second case the last line rounds to 1979 ms,
  // which gives 3979.
  const std::vector<Case> cases = {
      {"a last line without options after a tempo change",
       Measure({"0000|00|--", "t=240", "0000|00|--", "0000|00|--", "0000|00|--"}), 3000},
      {"a last line whose tempo change retimes its own tick", Measure(retimed), 3979},
      {"a laser point on the last line", Concat({Measure(4), Measure({"0000|00|0-"})}), 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Beatmap beatmap;
    ASSERT_TRUE(LoadKshText(KshChart(c.body), beatmap));
    ASSERT_NE(ChartEnd(beatmap), nullptr);
    EXPECT_EQ(ChartEnd(beatmap)->time, c.end);
  }
}

TEST(KshConversionTest, StopsCountBeatsInQuarterNotes) {
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure({"0000|00|--", "stop=96", "0000|00|--"})), beatmap));
  ASSERT_EQ(beatmap.GetChartStops().size(), 1u);
  EXPECT_EQ(beatmap.GetChartStops()[0]->time, 1000);
  // 96 is half of the 192 units in a 4/4 measure, so two quarter notes of 500 ms each.
  EXPECT_EQ(beatmap.GetChartStops()[0]->duration, 1000);
}

TEST(KshConversionTest, TempoAndTickrateChangesMakeOnePointPerTime) {
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure({"0000|00|--", "t=240", "tickrate_offset=2", "t=60",
                                            "beat=6/8", "1000|00|--"})),
                          beatmap));
  const auto& timing = beatmap.GetTimingPoints();
  // All four options act on the same tick, so they change one point together; of the two tempos
  // the later one, 60 BPM, stays.
  ASSERT_EQ(timing.size(), 2u);
  EXPECT_EQ(timing[1]->time, 1000);
  EXPECT_EQ(timing[1]->beatDuration, 1000.0);
  EXPECT_EQ(timing[1]->tickrateOffset, 2);
  EXPECT_EQ(timing[1]->numerator, 6);
  EXPECT_EQ(timing[1]->denominator, 8);
  // The first point keeps its tempo: a change further on must not reach back to it.
  EXPECT_EQ(timing[0]->beatDuration, 500.0);
}

TEST(KshConversionTest, UnusableTimeSignaturesAndTemposAreIgnored) {
  LogCapture log;
  Beatmap beatmap;
  ASSERT_TRUE(
      LoadKshText(KshChart(Concat({{"beat=4", "beat=0/4", "beat=3/256", "t=0", "t=abc", "t=-90"},
                                   Measure(2, "1000|00|--")})),
                  beatmap));
  // The two lines still divide a 4/4 measure at 120 BPM, 1000 ms each.
  EXPECT_EQ(ChipTimes(beatmap, 0), (std::vector<std::int32_t>{0, 1000}));
  ASSERT_EQ(beatmap.GetTimingPoints().size(), 1u);
  EXPECT_EQ(beatmap.GetTimingPoints()[0]->numerator, 4);
  EXPECT_EQ(log.Count(LogSeverity::Warning, "[KSH]Invalid time signature at 0:0: "), 3);
  EXPECT_EQ(log.Count(LogSeverity::Warning, "[KSH]Invalid time signature at 0:0: 3/256"), 1);
  EXPECT_EQ(log.Count(LogSeverity::Warning, "[KSH]Invalid tempo at 0:0: "), 3);
}

TEST(KshConversionTest, ChartWithoutUsableFirstTempo) {
  struct Case {
    const char* name;
    std::vector<std::string> header;
    std::vector<std::string> body;
    bool loads;
    const char* where;  // the line the walk stops before, or "" when it stops at the end
  };
  // A line at tick 0 can be placed without a tempo, so the walk gets past 0:0 and stops before the
  // next line, whose distance from tick 0 cannot be timed. An option on that next line comes too
  // late, since the line's own time depends on the tempo before it.
  const std::vector<Case> cases = {
      {"no tempo at all", {"title=x"}, Measure(2, "1000|00|--"), false, " before 0:1"},
      {"tempo 0 and no lines", {"t=0"}, {}, false, ""},
      {"tempo set on the first line",
       {"t=0"},
       Concat({{"t=150"}, Measure(2, "1000|00|--")}),
       true,
       ""},
      {"tempo set too late",
       {"t=0"},
       Measure({"1000|00|--", "t=150", "1000|00|--"}),
       false,
       " before 0:1"},
      {"tempo set too late in a later measure",
       {"t=0"},
       Concat({Measure(1, "1000|00|--"), Measure({"t=150", "1000|00|--"})}),
       false,
       " before 1:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Beatmap beatmap;
    EXPECT_EQ(LoadKshText(KshChart(c.body, c.header), beatmap), c.loads);
    if (c.loads) {
      // At the 150 BPM set on the first line a beat is 400 ms, and two lines in a measure are two
      // beats apart.
      EXPECT_EQ(ChipTimes(beatmap, 0), (std::vector<std::int32_t>{0, 800}));
    } else {
      EXPECT_EQ(log.Count(LogSeverity::Warning, "[KSH]Chart has no usable tempo"), 1);
      // The message names a place only if the walk stopped before a line; without lines there is
      // no place to name.
      EXPECT_EQ(log.Count(LogSeverity::Warning, "[KSH]Chart has no usable tempo before"),
                *c.where ? 1 : 0)
          << log.Dump();
      EXPECT_EQ(
          log.Count(LogSeverity::Warning, std::string("[KSH]Chart has no usable tempo") + c.where),
          1);
      // Nothing of the conversion is left for the binary route.
      EXPECT_TRUE(beatmap.GetTimingPoints().empty());
      EXPECT_TRUE(beatmap.GetObjects().empty());
      EXPECT_TRUE(beatmap.GetLaneTogglePoints().empty());
      // Header values such as the title are taken back too, not just the points and objects.
      EXPECT_EQ(beatmap.settings, BeatmapSettings());
    }
  }
}

// A file of dense lines would make objects worth dozens of bytes for each of its bytes: past what
// a chart of its size can need, it is rejected, and nothing of it is kept. Lines of every kind of
// density: six chips, two lasers that jump on every line, a zoom option before every line.
TEST(KshConversionTest, ChartDenserThanItsSizeAllowsIsRejected) {
  struct Case {
    const char* name;
    std::vector<std::string> measure;
    int measures;
    bool loads;
  };
  // Six chips a line are 1152 a measure: 50 measures make 57,600 objects, which pass, and 400 make
  // 460,800, which do not.
  const std::vector<std::string> chips = Measure(192, "1111|22|--");
  std::vector<std::string> jumping;
  // With 192 lines the points are 5 ticks apart, well within the distance of a slam, so both
  // lasers jump from one edge to the other on every line.
  for (int i = 0; i < 96; ++i) {
    jumping.push_back("0000|00|0o");
    jumping.push_back("0000|00|o0");
  }
  jumping.push_back("--");
  const std::vector<Case> cases = {
      {"a long dense chart a player could still play", chips, 50, true},
      {"six chips on every line", chips, 400, false},
      {"lasers jumping on every line", jumping, 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> parts(c.measures, c.measure);
    LogCapture log;
    Beatmap beatmap;
    EXPECT_EQ(LoadKshText(KshChart(Concat(parts)), beatmap), c.loads);
    EXPECT_EQ(log.Count(LogSeverity::Warning, "[KSH]Chart is too dense at "), c.loads ? 0 : 1)
        << log.Dump();
    // The objects made before the limit was reached are dropped as well.
    if (!c.loads) {
      EXPECT_TRUE(beatmap.GetObjects().empty());
    }
  }
}

TEST(KshConversionTest, MetadataOnlyMakesTheFirstPointsOnly) {
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure(4, "1000|00|--"), {"title=Only", "t=150", "o=20"}),
                          beatmap, true));
  EXPECT_EQ(beatmap.settings.title, "Only");
  EXPECT_TRUE(beatmap.GetObjects().empty());
  ASSERT_EQ(beatmap.GetTimingPoints().size(), 1u);
  // The first timing point is placed at the header's offset "o=20" with its tempo, and the first
  // lane point is there too, although no note line was converted.
  EXPECT_EQ(beatmap.GetTimingPoints()[0]->time, 20);
  EXPECT_EQ(beatmap.GetTimingPoints()[0]->beatDuration, 400.0);
  EXPECT_EQ(beatmap.GetLaneTogglePoints().size(), 1u);
}

TEST(KshConversionTest, RejectedTextIsTriedAsBinaryMap) {
  // Three stages of rejection: a header line without "=", a bad note line in the body, and a chart
  // that parses but has no usable tempo.
  for (const std::string& text :
       {KshLines({"title", "--"}), KshChart(Measure({"000|00|--"})), KshChart({}, {"t=0"})}) {
    SCOPED_TRACE(text);
    LogCapture log;
    Beatmap beatmap;
    MemoryReader reader(text);
    // Load, unlike LoadKsh, goes on to the binary format after the text is refused; the one
    // warning shows that this was tried and failed as well.
    EXPECT_FALSE(beatmap.Load(reader, false));
    EXPECT_EQ(log.Count(LogSeverity::Warning, "Invalid map format"), 1) << log.Dump();
  }
}

TEST(KshConversionTest, EveryTruncatedChartLoadsOrIsRejected) {
  // The chart packs in a definition, holds, slams with spin marks, a stop, chips and lane options,
  // so that cuts fall inside many kinds of line.
  const std::string chart = KshChart(
      Concat({{"#define_fx Mine type=Gate;rate=50%", "beat=3/4", "fx-l=Mine;4", "tilt=keep_3"},
              Measure({"2000|10|0o@(96", "2000|10|o0S>1;2;3;4", "0000|00|::", "stop=48"}),
              Measure({"zoom_top=50", "1111|22|--", "lane_toggle=2", "0000|00|5-"})}),
      {"title=\x83\x65", "t=155", "o=10", "m=a;b"});
  // Collects the messages that the many broken prefixes may cause; none of them is checked.
  LogCapture quiet;
  for (std::size_t length = 0; length <= chart.size(); ++length) {
    // Each prefix is a string of its own, so the rest of the chart does not lie behind the cut
    // where a read past the end could find it.
    const std::string prefix = chart.substr(0, length);
    Beatmap beatmap;
    MemoryReader reader(prefix);
    // Either outcome is fine for a given length, but nothing in between: a loaded chart has its
    // end event, and a rejected one has no objects.
    if (beatmap.LoadKsh(reader, false)) {
      ASSERT_NE(ChartEnd(beatmap), nullptr) << length;
    } else {
      EXPECT_TRUE(beatmap.GetObjects().empty()) << length;
    }
  }
}
