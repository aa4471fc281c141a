/*
 * Checks how effect, filter, tilt and zoom commands in KSH chart text end up in a Beatmap. Tests
 * that need a whole chart build its text with KshChart, load it through LoadKshText, then compare
 * the settings, custom effect maps, events and zoom points that result. Others call ApplyHeader,
 * ParseEffectName or FilterTypeFromName directly, with a hand-made EffectNameTable where names
 * matter. LogCapture objects are created ahead of the calls they observe, so warnings can be
 * counted as part of the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "beatmap/Beatmap.h"
#include "beatmap/ksh/KshEffects.h"
#include "tests/beatmap/ksh/KshFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// Returns borrowed pointers in the beatmap's own order. The beatmap keeps ownership, so they are
// usable only while it lives and its zoom points stay in place.
std::vector<const ZoomControlPoint*> ZoomPoints(const Beatmap& beatmap) {
  std::vector<const ZoomControlPoint*> points;
  for (const auto& point : beatmap.GetZoomControlPoints()) points.push_back(point.get());
  return points;
}

// Collects the first data byte of each Tilt event, in event order, and skips other event keys.
// Tests can then compare a whole tilt sequence in one assertion.
std::vector<std::uint8_t> TiltData(const Beatmap& beatmap) {
  std::vector<std::uint8_t> data;
  for (const EventObject* event : ObjectsOf<EventObject>(beatmap))
    if (event->key == EventKey::Tilt) data.push_back(event->data[0]);
  return data;
}

}  // namespace

TEST(KshEffectsTest, HeaderFillsSettings) {
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(
      KshChart({}, {"title=Song", "artist=Band", "effect=Author", "illustrator=Painter",
                    "t=120-180", "jacket=j.png", "bg=sky", "layer=rain", "m=a.ogg;b.ogg;c.ogg",
                    "o=-120", "filtertype=hpf1", "pfiltergain=75", "chokkakuvol=40", "level=300",
                    "difficulty=infinite", "total=65537", "mvol=80", "unknown=1"}),
      beatmap));
  BeatmapSettings expected;
  expected.title = "Song";
  expected.artist = "Band";
  expected.effector = "Author";
  expected.illustrator = "Painter";
  expected.bpm = "120-180";
  expected.jacketPath = "j.png";
  expected.background = "sky";
  expected.foreground = "rain";
  expected.audioNoFX = "a.ogg";
  expected.audioFX = "b.ogg";
  expected.offset = -120;
  expected.filterType = EffectType::HighPassFilter;
  expected.filterGain = 0.75f;
  expected.slamVolume = 0.4f;
  // The level keeps only its low eight bits: 300 - 256 = 44.
  expected.level = 300 & 0xFF;
  expected.difficulty = 3;
  // The total wraps at 16 bits: 65537 - 65536 = 1.
  expected.total = 1;
  expected.musicVolume = 0.8f;
  // Comparing the whole struct also proves that the third name in "m" and the unknown key leave no
  // trace in the settings.
  EXPECT_EQ(beatmap.settings, expected);
  // The header offset also becomes the time of the first timing point, so the chart starts at -120
  // rather than 0.
  EXPECT_EQ(beatmap.GetTimingPoints()[0]->time, -120);

  BeatmapSettings other;
  // Starts nonzero so that the check below can tell a reset from an untouched field: a header with
  // "plength" but no preview offset must bring it back to 0.
  other.previewOffset = 5;
  ApplyHeader({{"m", "only.ogg"}, {"difficulty", "Challenge"}, {"plength", "1500"}},
              EffectNameTable(), other);
  EXPECT_EQ(other.audioNoFX, "only.ogg");
  EXPECT_EQ(other.audioFX, "");
  EXPECT_EQ(other.difficulty, 0);
  EXPECT_EQ(other.previewOffset, 0);
  EXPECT_EQ(other.previewDuration, 1500);
}

TEST(KshEffectsTest, ChartDefinitionsGetUserTypesPerTable) {
  LogCapture log;
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(
      KshChart({"#define_fx Echoes type=Echo;feedbackLevel=30%", "#define_filter Muffle type=LPF",
                "#define_fx Retrigger type=Gate", "#define_fx Zap type=Flanger", "fx-l=Zap",
                "filtertype=Muffle", "0000|10|--", "0000|10|--", "0000|00|--", "--"}),
      beatmap));
  // Echoes and Zap in name order from 64; Retrigger keeps its built-in value.
  ASSERT_EQ(beatmap.customEffects.size(), 3u);
  EXPECT_EQ(beatmap.customEffects.at(static_cast<EffectType>(64)).type, EffectType::Echo);
  EXPECT_FLOAT_EQ(beatmap.customEffects.at(static_cast<EffectType>(64)).feedbackLevel.values[0],
                  0.3f);
  EXPECT_EQ(beatmap.customEffects.at(static_cast<EffectType>(65)).type, EffectType::Flanger);
  EXPECT_EQ(beatmap.customEffects.at(EffectType::Retrigger).type, EffectType::Gate);
  ASSERT_EQ(beatmap.customFilters.size(), 1u);
  // Filters are numbered separately from effects, so Muffle also gets 64 without clashing with
  // Echoes. A user type therefore means something only together with the map it belongs to.
  EXPECT_EQ(beatmap.customFilters.at(static_cast<EffectType>(64)).type, EffectType::LowPassFilter);

  const auto holds = ObjectsOf<HoldObject>(beatmap);
  ASSERT_EQ(holds.size(), 1u);
  // The hold carries Zap's number in the effect table, 65, not the built-in Flanger type that Zap
  // is based on.
  EXPECT_EQ(holds[0]->effectType, static_cast<EffectType>(65));
  const auto events = ObjectsOf<EventObject>(beatmap);
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0]->key, EventKey::FilterType);
  EXPECT_EQ(events[0]->IntData(), 64);
  EXPECT_EQ(log.Count(LogSeverity::Warning), 0) << log.Dump();
}

TEST(KshEffectsTest, EffectNames) {
  struct Case {
    std::string value;
    EffectType type;
    std::array<std::int16_t, 2> params;
    bool warns;
  };
  // Blanks around the name are trimmed, and a parameter that is not given comes back as -1. 70000
  // wraps to 4464 in 16 bits. An empty name yields None silently and drops its parameter, while a
  // nonempty name that is not in the table yields None with a warning; "Bitcrush" fails because
  // the accepted spelling is "BitCrusher".
  const std::vector<Case> cases = {
      {"Gate;16", EffectType::Gate, {16, -1}, false},
      {"Gate;16;3", EffectType::Gate, {16, 3}, false},
      {"  BitCrusher ;70000", EffectType::Bitcrush, {static_cast<std::int16_t>(70000), -1}, false},
      {"Retrigger", EffectType::Retrigger, {-1, -1}, false},
      {"", EffectType::None, {-1, -1}, false},
      {" ;8", EffectType::None, {-1, -1}, false},
      {"Bitcrush;8", EffectType::None, {-1, -1}, true},
  };
  const EffectNameTable names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LogCapture log;
    // Filled with 7 so that a parameter the parser failed to overwrite would show up instead of
    // passing as -1.
    std::array<std::int16_t, 2> params{7, 7};
    EXPECT_EQ(ParseEffectName(c.value, names, params), c.type);
    EXPECT_EQ(params, c.params);
    EXPECT_EQ(log.Count(LogSeverity::Warning, "Invalid custom effect name in ksh map: "),
              c.warns ? 1 : 0);
  }
}

TEST(KshEffectsTest, FilterNames) {
  EffectNameTable names;
  names.Add("Mine");
  const std::vector<std::pair<std::string, EffectType>> cases = {
      {"hpf1", EffectType::HighPassFilter}, {"lpf1", EffectType::LowPassFilter},
      {"fx;bitc", EffectType::Bitcrush},    {"bitc", EffectType::Bitcrush},
      {"peak", EffectType::PeakingFilter},  {"LPF", EffectType::LowPassFilter},
      {"PEAK", EffectType::PeakingFilter},  {"Mine", static_cast<EffectType>(64)},
  };
  LogCapture log;
  for (const auto& [value, type] : cases)
    EXPECT_EQ(FilterTypeFromName(value, names), type) << value;
  // Must run before the unknown name below, which logs a warning. Up to here no line of any
  // severity is allowed.
  EXPECT_EQ(log.Lines().size(), 0u);
  EXPECT_EQ(FilterTypeFromName("hpf2", names), EffectType::None);
  EXPECT_EQ(log.Count(LogSeverity::Warning, "[KSH]Unknown filter type: hpf2"), 1);
}

TEST(KshEffectsTest, FilterEvents) {
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure({"filtertype=fx;bitc", "pfiltergain=50", "0000|00|--",
                                            "chokkakuvol=25", "0000|00|--"})),
                          beatmap));
  const auto events = ObjectsOf<EventObject>(beatmap);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]->key, EventKey::FilterType);
  EXPECT_EQ(events[0]->IntData(), static_cast<std::int32_t>(EffectType::Bitcrush));
  EXPECT_EQ(events[1]->key, EventKey::FilterGain);
  // Both commands precede the same chart line and so share a time; order keeps them in sequence.
  // It restarts at 0 for the gain change at 1000.
  EXPECT_EQ(events[1]->order, 1u);
  EXPECT_FLOAT_EQ(events[1]->FloatData(), 0.5f);
  EXPECT_EQ(events[2]->key, EventKey::FilterGain);
  EXPECT_EQ(events[2]->time, 1000);
  EXPECT_EQ(events[2]->order, 0u);
  EXPECT_FLOAT_EQ(events[2]->FloatData(), 0.25f);
}

TEST(KshEffectsTest, ManualTiltValuesAreStretchedBeyondOneUnit) {
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure({"tilt=1", "0000|00|--", "tilt=2", "0000|00|--",
                                            "tilt=-3", "0000|00|--", "tilt=10", "0000|00|--"})),
                          beatmap));
  const auto points = ZoomPoints(beatmap);
  ASSERT_EQ(points.size(), 5u);
  // The sign flips and the result is divided by 36. Up to one unit the size is kept; the part
  // beyond it counts 1.5 times, so 2 gives 1 + 1 * 1.5 = 2.5 and 10 gives 1 + 9 * 1.5 = 14.5. The
  // first entry is the leading point, which repeats the first manual value.
  const float expected[] = {-1 / 36.0f, -1 / 36.0f, -2.5f / 36, 4.0f / 36, -14.5f / 36};
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(points[i]->index, 3);
    EXPECT_FLOAT_EQ(points[i]->value, expected[i]);
    EXPECT_FALSE(points[i]->instant);
  }
  EXPECT_EQ(points[0]->time, ZoomControlPoint::LeadingTime);
  EXPECT_EQ(points[2]->time, 500);
  EXPECT_EQ(TiltData(beatmap), (std::vector<std::uint8_t>{4, 4, 4, 4}));
}

TEST(KshEffectsTest, TiltPresetsAndKeep) {
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure({"tilt=keep_bigger", "tilt=zero", "tilt=normal",
                                            "tilt=biggest", "tilt=keep_7", "0000|00|--"})),
                          beatmap));
  // All five commands sit before one chart line, yet each yields its own event in written order.
  // "keep_7" gives 4, the same byte as a plain numeric tilt.
  EXPECT_EQ(TiltData(beatmap), (std::vector<std::uint8_t>{10, 0, 1, 3, 4}));
}

TEST(KshEffectsTest, TiltPointsWithinOneLine) {
  Beatmap beatmap;
  ASSERT_TRUE(LoadKshText(KshChart(Measure({"tilt=1", "tilt=-1", "tilt=normal", "0000|00|--",
                                            "tilt=normal", "0000|00|--"})),
                          beatmap));
  const auto points = ZoomPoints(beatmap);
  ASSERT_EQ(points.size(), 4u);  // leading point, two manual points, the held manual value
  EXPECT_FALSE(points[1]->instant);
  // The second manual value falls on the same time as the first, so it is a jump rather than a
  // ramp.
  EXPECT_TRUE(points[2]->instant);
  EXPECT_FLOAT_EQ(points[2]->value, 1 / 36.0f);
  // Switching to a preset closes the manual stretch with a point that repeats its last value. The
  // second "tilt=normal" adds nothing, since no manual tilt is active by then.
  EXPECT_EQ(points[3]->time, 0);
  EXPECT_FLOAT_EQ(points[3]->value, 1 / 36.0f);
  EXPECT_FALSE(points[3]->instant);
}

TEST(KshEffectsTest, ZoomTracksGetLeadingPointsInDescendingTrackOrder) {
  Beatmap beatmap;
  ASSERT_TRUE(
      LoadKshText(KshChart(Measure({"zoom_top=150", "zoom_bottom=-30", "0000|00|--", "zoom_top=20",
                                    "center_split=5", "lane_toggle=4", "0000|00|--"})),
                  beatmap));
  const auto points = ZoomPoints(beatmap);
  ASSERT_EQ(points.size(), 7u);
  // Each tuple is time, track index and value, with chart values divided by 100. A track's leading
  // point takes the first value that track ever gets, so track 4 starts at 0.05 although
  // center_split first appears at 1000. Leading points run from the highest track down, while
  // points at 1000 follow the order of the commands.
  const std::vector<std::tuple<std::int32_t, int, float>> expected = {
      {ZoomControlPoint::LeadingTime, 4, 0.05f},
      {ZoomControlPoint::LeadingTime, 1, 1.5f},
      {ZoomControlPoint::LeadingTime, 0, -0.3f},
      {0, 1, 1.5f},
      {0, 0, -0.3f},
      {1000, 1, 0.2f},
      {1000, 4, 0.05f}};
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(points[i]->time, std::get<0>(expected[i]));
    EXPECT_EQ(points[i]->index, std::get<1>(expected[i]));
    EXPECT_FLOAT_EQ(points[i]->value, std::get<2>(expected[i]));
  }
  const auto& toggles = beatmap.GetLaneTogglePoints();
  // The text has a single lane_toggle, yet two points exist; the command's own point is the
  // second, with its value 4 as the duration.
  ASSERT_EQ(toggles.size(), 2u);
  EXPECT_EQ(toggles[1]->time, 1000);
  EXPECT_EQ(toggles[1]->duration, 4);
}
