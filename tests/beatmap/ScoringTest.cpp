/*
 * Checks how a chart's maximum hit score follows from its buttons, holds, lasers and tempo, and
 * how a hit score becomes a score out of ten million. A BeatmapPlayback is built on a Beatmap and
 * reset to a start time, then a ScoreCalculator is built on the playback. A chip, a hold tick, a
 * laser tick and a slam are worth 2 each, so the expected values are twice a count. Charts with
 * unusable data must give a reason and a maximum of 0, without logging.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "beatmap/BeatmapPlayback.h"
#include "beatmap/ScoreCalculator.h"
#include "tests/beatmap/ChartBuilder.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr double Beat120 = 500.0;  // ms per beat at 120 BPM

// The maximum hit score of a chart, or 0 with a failure when it cannot be scored.
std::uint32_t MaxHitScore(const Beatmap& beatmap) {
  LogCapture quiet;
  BeatmapPlayback playback(beatmap);
  // The result is not checked: Reset refuses a chart without timing points, yet a chart of buttons
  // alone must still be scorable.
  playback.Reset(0);
  ScoreCalculator calculator(playback);
  // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and do not
  // compile in a function that returns one.
  EXPECT_TRUE(calculator.IsScorable()) << calculator.UnscorableReason();
  return calculator.MaxHitScore();
}

TEST(BeatmapPlayback, ResetNeedsObjectsAndTimingPoints) {
  LogCapture log;
  Beatmap empty;
  BeatmapPlayback emptyPlayback(empty);
  EXPECT_FALSE(emptyPlayback.Reset(0));

  Beatmap noTiming;
  AddButton(noTiming, 0, 0);
  BeatmapPlayback noTimingPlayback(noTiming);
  EXPECT_FALSE(noTimingPlayback.Reset(0));
  EXPECT_EQ(noTimingPlayback.GetTimingPointAt(0), nullptr);
  // Neither refused reset logs anything; the message about resetting appears only once a reset
  // goes ahead.
  EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();

  // The playback reads the chart it was built on, so a timing point added afterwards counts at the
  // next Reset.
  AddTimingPoint(noTiming, 0, Beat120);
  EXPECT_TRUE(noTimingPlayback.Reset(0));
  EXPECT_EQ(log.Count(LogSeverity::Info, "Resetting BeatmapPlayback with StartTime = 0"), 1);
  EXPECT_EQ(noTimingPlayback.GetTimingPointAt(0), noTiming.timingPoints[0].get());
}

TEST(BeatmapPlayback, TimingPointInEffect) {
  Beatmap beatmap;
  AddButton(beatmap, 0, 0);
  const TimingPoint* points[] = {AddTimingPoint(beatmap, 0, Beat120),
                                 AddTimingPoint(beatmap, 1000, 400.0),
                                 AddTimingPoint(beatmap, 2000, 300.0)};
  BeatmapPlayback playback(beatmap);
  ASSERT_TRUE(playback.Reset(0));
  struct Case {
    std::int32_t time;
    // A point is in effect from its own time on (1000 gives point 1, 999 still point 0), and a
    // time before the first point gets the first point.
    int expected;
  } cases[] = {{-50, 0}, {999, 0}, {1000, 1}, {1999, 1}, {2000, 2}, {5000, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(playback.GetTimingPointAt(c.time), points[c.expected]) << c.time;
  }

  // Out of order, the answer is the walk from the first point that stops at a later one.
  beatmap.timingPoints[1]->time = 3000;
  ASSERT_TRUE(playback.Reset(0));
  // The times are now 0, 3000, 2000. At 2500 the walk stops at 3000 and never sees the point at
  // 2000; at 3000 it passes all of them and ends on the last.
  EXPECT_EQ(playback.GetTimingPointAt(2500), points[0]);
  EXPECT_EQ(playback.GetTimingPointAt(3000), points[2]);
}

TEST(BeatmapPlayback, LeadingZoomPointsFillTheirSlots) {
  Beatmap beatmap;
  AddButton(beatmap, 0, 0);
  AddTimingPoint(beatmap, 0, Beat120);
  for (auto [time, index] : {std::pair{ZoomControlPoint::LeadingTime, 1},
                             std::pair{ZoomControlPoint::LeadingTime, 0}, std::pair{500, 0}}) {
    auto point = std::make_unique<ZoomControlPoint>();
    point->time = time;
    point->index = static_cast<std::uint8_t>(index);
    beatmap.zoomControlPoints.push_back(std::move(point));
  }
  BeatmapPlayback playback(beatmap);
  ASSERT_TRUE(playback.Reset(0));
  // A point's index chooses the slot, not its place in the list: the second point has index 0. The
  // point at 500 ms also has index 0 but does not apply yet.
  EXPECT_EQ(playback.GetCurrentZoomPoint(0), beatmap.zoomControlPoints[1].get());
  EXPECT_EQ(playback.GetCurrentZoomPoint(1), beatmap.zoomControlPoints[0].get());
  for (std::size_t slot = 2; slot < 5; ++slot)
    EXPECT_EQ(playback.GetCurrentZoomPoint(slot), nullptr);
  // Filling the slots leaves the cursor at the start of the list.
  EXPECT_EQ(playback.GetZoomCursor(), beatmap.zoomControlPoints[0].get());
}

// The interval is four beats divided by the ticks they hold: at 120 BPM 2000 ms / 16 = 125 ms.
// Faster tempos hold fewer ticks, and a tickrate offset of 1 halves the interval while -1 doubles
// it.
TEST(ScoreCalculator, TickInterval) {
  struct Case {
    double beatDuration;
    std::int8_t tickrateOffset;
    double expected;
  } cases[] = {
      {Beat120, 0, 125.0},
      {200.0, 0, 100.0},             // 300 BPM: 8 ticks per four beats
      {60000.0 / 256, 0, 117.1875},  // 256 BPM itself has 8
      {Beat120, 1, 62.5},
      {Beat120, -1, 250.0},
      {60000.0 / 4096, 0, 117.1875},  // 0.5 ticks per four beats, not a division by zero
      {60000.0 / 8192, 0, 117.1875},
  };
  for (const Case& c : cases) {
    TimingPoint point;
    point.beatDuration = c.beatDuration;
    point.tickrateOffset = c.tickrateOffset;
    // The offset is widened to int for the message, since a stream would print an int8_t as a
    // character.
    EXPECT_DOUBLE_EQ(ScoreCalculator::TickInterval(point), c.expected)
        << c.beatDuration << " " << int{c.tickrateOffset};
  }
}

TEST(ScoreCalculator, ButtonsAndHolds) {
  Beatmap buttons;
  for (int i = 0; i < 10; ++i) AddButton(buttons, i * 100, i % 6);
  EXPECT_EQ(MaxHitScore(buttons), 20u);

  // The ticks of a hold begin one interval after its start and stop before the last interval: for
  // 1000 ms at 125 ms they run from 125 to 750, six ticks or 12 points, and 875 no longer counts.
  // A continuation also has the tick at 0, so seven ticks or 14.
  struct Case {
    const char* name;
    std::int32_t duration;
    bool continued;
    std::int8_t tickrateOffset;
    std::uint32_t expected;
  } cases[] = {
      {"ticks at 125 to 750", 1000, false, 0, 12},
      {"a continuation starts at its time", 1000, true, 0, 14},
      {"too short for a tick has one", 100, false, 0, 2},
      {"twice the tick rate", 1000, false, 1, 2 * 14},  // 62.5 to 875
      {"half the tick rate", 1000, false, -1, 2 * 2},   // 250 and 500
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Beatmap beatmap;
    AddTimingPoint(beatmap, 0, Beat120, c.tickrateOffset);
    // The hold that a continuation continues adds its own single tick.
    HoldObject* before = c.continued ? AddHold(beatmap, -1000, 100, 0) : nullptr;
    AddHold(beatmap, 0, c.duration, 0, before);
    EXPECT_EQ(MaxHitScore(beatmap) - (before ? 2u : 0u), c.expected);
  }
}

TEST(ScoreCalculator, LaserChainsCountOnce) {
  struct Segment {
    std::int32_t time, duration;
    bool slam;
  };
  // A run of slopes is measured as a whole: 400 + 300 + 300 ms hold 8 intervals of 125 ms, while
  // whole intervals taken per segment would be 3 + 2 + 2 = 7. A slam splits the run and counts as
  // one; 500 ms gives 4 ticks before a slam but 3 after it. Unlike a hold, a laser too short for a
  // tick has none.
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::uint32_t expected;
  } cases[] = {
      {"plain 1000 ms", {{0, 1000, false}}, 16},
      {"100 ms has no tick", {{0, 100, false}}, 0},
      {"three segments are one run", {{0, 400, false}, {400, 300, false}, {700, 300, false}}, 16},
      {"slam then 500 ms", {{0, 0, true}, {0, 500, false}}, 2 * (1 + 3)},
      {"500 ms, slam, 500 ms",
       {{0, 500, false}, {500, 0, true}, {500, 500, false}},
       2 * (4 + 1 + 3)},
      {"a slam alone", {{0, 100, true}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Beatmap beatmap;
    AddTimingPoint(beatmap, 0, Beat120);
    LaserObject* previous = nullptr;
    for (const Segment& s : c.segments) {
      previous =
          AddLaser(beatmap, s.time, s.duration, 0, s.slam ? LaserObject::Instant : 0, previous);
    }
    EXPECT_EQ(MaxHitScore(beatmap), c.expected);
  }

  // Both lasers at the same time count separately; one tempo, taken at the chain's start,
  // serves the whole chain.
  Beatmap both;
  AddTimingPoint(both, 0, Beat120);
  AddTimingPoint(both, 500, 250.0);
  // The left chain is 500 + 500 ms and the right laser 1000 ms. At the 125 ms interval of the
  // first tempo that is 8 ticks, or 16 points, for either one.
  LaserObject* left = AddLaser(both, 0, 500, 0);
  AddLaser(both, 0, 1000, 1);
  AddLaser(both, 500, 500, 0, 0, left);
  EXPECT_EQ(MaxHitScore(both), 32u);
}

TEST(ScoreCalculator, ChartsThatCannotBeScored) {
  struct Case {
    const char* name;
    void (*build)(Beatmap&);
    const char* reason;
  } cases[] = {
      {"hold without timing point", [](Beatmap& b) { AddHold(b, 0, 1000, 0); },
       "holds or lasers but no timing point"},
      {"laser without timing point", [](Beatmap& b) { AddLaser(b, 0, 1000, 0); },
       "holds or lasers but no timing point"},
      {"huge tickrate offset",
       [](Beatmap& b) {
         AddTimingPoint(b, 0, Beat120, 100);
         AddLaser(b, 0, 1000, 0);
       },
       "more than 5000000 ticks"},
      {"huge tickrate offset on a hold",
       [](Beatmap& b) {
         // The interval shrinks to 125 / 2^127 ms. Added to a time of 1000000 in a double it
         // changes nothing, so stepping from tick to tick would never reach the end.
         AddTimingPoint(b, 0, Beat120, 127);
         AddHold(b, 1000000, 1000, 0);
       },
       "more than 5000000 ticks"},
      {"enormous hold",
       [](Beatmap& b) {
         AddTimingPoint(b, 0, 1.0, 7);
         // A hold this long would stay within 5000000 ticks only with more than 429 ms between
         // them.
         AddHold(b, 0, std::numeric_limits<std::int32_t>::max(), 0);
       },
       "more than 5000000 ticks"},
      {"negative hold",
       [](Beatmap& b) {
         AddTimingPoint(b, 0, Beat120);
         AddHold(b, 0, -5, 0);
       },
       "a hold with a negative duration"},
      {"negative laser",
       [](Beatmap& b) {
         AddTimingPoint(b, 0, Beat120);
         AddLaser(b, 0, -5, 0);
       },
       "a laser segment with a negative duration"},
      {"zero tempo",
       [](Beatmap& b) {
         AddTimingPoint(b, 0, 0.0);
         AddHold(b, 0, 1000, 0);
       },
       "a timing point without a usable tempo"},
      {"looped links",
       [](Beatmap& b) {
         AddTimingPoint(b, 0, Beat120);
         LaserObject* first = AddLaser(b, 0, 500, 0);
         LaserObject* second = AddLaser(b, 500, 500, 0, 0, first);
         // With these links neither segment has a null prev, so a walk back to the start of the
         // chain would go round for ever.
         first->prev = second;
         second->next = first;
       },
       "laser segments linked in a loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Beatmap beatmap;
    c.build(beatmap);
    BeatmapPlayback playback(beatmap);
    playback.Reset(0);
    // Capturing starts after Reset, which logs a line of its own when it succeeds; the count below
    // is about the calculator alone.
    LogCapture log;
    ScoreCalculator calculator(playback);
    EXPECT_FALSE(calculator.IsScorable());
    EXPECT_EQ(calculator.UnscorableReason(), c.reason);
    EXPECT_EQ(calculator.MaxHitScore(), 0u);
    EXPECT_EQ(log.Lines().size(), 0u);
  }

  // Chips and events alone need no tempo.
  Beatmap chips;
  AddButton(chips, 0, 0);
  AddButton(chips, 0, 1);
  EXPECT_EQ(MaxHitScore(chips), 4u);
}

TEST(ScoreCalculator, CalculateScore) {
  Beatmap beatmap;
  for (int i = 0; i < 50; ++i) AddButton(beatmap, i, 0);
  BeatmapPlayback playback(beatmap);
  ScoreCalculator calculator(playback);
  ASSERT_EQ(calculator.MaxHitScore(), 100u);
  EXPECT_EQ(calculator.CalculateScore(0), 0);
  // 57 / 100 is stored just below 0.57, so the product falls just short of 5'700'000 and is cut
  // down.
  EXPECT_EQ(calculator.CalculateScore(57), 5'699'999);  // quotient first, then truncation
  EXPECT_EQ(calculator.CalculateScore(100), 10'000'000);
  // A hit score above the maximum is not capped at ten million; the result is held only at the
  // largest int32, as the next check shows.
  EXPECT_EQ(calculator.CalculateScore(101), 10'100'000);
  EXPECT_EQ(calculator.CalculateScore(std::numeric_limits<std::uint32_t>::max()),
            std::numeric_limits<std::int32_t>::max());

  Beatmap tenButtons;
  for (int i = 0; i < 5; ++i) AddButton(tenButtons, i, 0);
  BeatmapPlayback tenPlayback(tenButtons);
  // 0.3 is also stored just below its value, but here the product rounds to the whole number, so
  // truncation takes nothing off.
  EXPECT_EQ(ScoreCalculator(tenPlayback).CalculateScore(3), 3'000'000);

  Beatmap events;
  AddTimingPoint(events, 0, Beat120);
  AddObject<EventObject>(events, 2000);
  BeatmapPlayback eventPlayback(events);
  ASSERT_TRUE(eventPlayback.Reset(0));
  ScoreCalculator eventCalculator(eventPlayback);
  EXPECT_TRUE(eventCalculator.IsScorable());
  EXPECT_EQ(eventCalculator.MaxHitScore(), 0u);
  // With a maximum of 0 there is nothing to divide by, and whatever the hit score, the score is 0.
  EXPECT_EQ(eventCalculator.CalculateScore(12345), 0);
}

}  // namespace
