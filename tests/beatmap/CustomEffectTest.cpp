/*
 * Checks how the text values of a custom effect in a chart turn into typed EffectSettings.
 * ParseEffectValue is tested by itself first, then MakeCustomEffect, which starts from the
 * defaults of the named base type and overrides them with the given keys. Make wraps that call
 * with a fixed effect name, and FromChart builds the expected parameter. Warnings are read from
 * LogCapture, and the list of audio paths is checked because the call can add to it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "beatmap/CustomEffect.h"
#include "tests/support/LogCapture.h"

namespace {

using FloatParam = EffectParam<float>;
using Parameters = std::map<std::string, std::string>;

// A parameter set from a chart: linear curve, not a range.
template <typename T>
EffectParam<T> FromChart(T value) {
  return {MakeEasingCurve(0), {value, T{}}, false};
}

// Without paths, file names go into a local list that is dropped on return; pass a list to see
// what the call added.
EffectSettings Make(const Parameters& parameters, std::vector<std::string>* paths = nullptr) {
  std::vector<std::string> ownPaths;
  return MakeCustomEffect("custom", parameters, paths ? *paths : ownPaths);
}

TEST(ParseEffectValue, KindsAndValues) {
  // The spelling decides the kind: a fraction, a decimal or a percentage gives a float (50% is
  // 0.5), while plain numbers and those with ms give integers. Text that is no number gives 0, and
  // 99999999999 stops at the 32-bit limit.
  struct Case {
    const char* text;
    EffectValue expected;
  } cases[] = {
      {"1.5", EffectValue::Float(1.5f)},
      {"1/4", EffectValue::Float(0.25f)},
      {"1/8", EffectValue::Float(0.125f)},
      {"20samples", EffectValue::Int(EffectValueKind::Samples, 20)},
      {"50%", EffectValue::Float(0.5f)},
      {"-5", EffectValue::Int(EffectValueKind::Integer, -5)},
      {"100ms", EffectValue::Int(EffectValueKind::Integer, 100)},
      {"0x10", EffectValue::Int(EffectValueKind::Integer, 16)},
      {"010", EffectValue::Int(EffectValueKind::Integer, 8)},  // octal, as "%i" reads it
      {"abc", EffectValue::Int(EffectValueKind::Integer, 0)},
      {"99999999999", EffectValue::Int(EffectValueKind::Integer, 2147483647)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseEffectValue(c.text), c.expected) << c.text;
  }
}

TEST(MakeCustomEffect, OverridesTheBaseTypeDefaults) {
  LogCapture log;
  const EffectSettings retrigger =
      Make({{"type", "Retrigger"}, {"waveLength", "1/8"}, {"rate", "60%"}});
  EXPECT_EQ(retrigger.type, EffectType::Retrigger);
  EXPECT_EQ(retrigger.duration, FromChart(EffectDuration::Rate(0.125f)));
  EXPECT_EQ(retrigger.rate, FromChart(0.6f));
  EXPECT_EQ(retrigger.updatePeriod, GetDefaultEffect(EffectType::Retrigger).updatePeriod);
  EXPECT_EQ(retrigger.mix, FloatParam::Single(1.0f));

  // The kind of the parsed value chooses the duration's meaning: the integer 100 from "100ms" is a
  // time, the float 1.5 a rate.
  EXPECT_EQ(Make({{"type", "Echo"}, {"waveLength", "100ms"}}).duration,
            FromChart(EffectDuration::Time(100)));
  EXPECT_EQ(Make({{"type", "Echo"}, {"waveLength", "1.5"}}).duration,
            FromChart(EffectDuration::Rate(1.5f)));
  // Of a pair written with '>', the part after the sign is kept, so 0%>100% gives 1.0.
  EXPECT_EQ(Make({{"type", "Gate"}, {"mix", "0%>100%"}}).mix, FromChart(1.0f));
  EXPECT_EQ(Make({{"type", "PitchShift"}, {"pitch", "-5"}}).pitch, FromChart(-5.0f));
  EXPECT_EQ(Make({{"type", "BitCrusher"}, {"amount", "20samples"}}).amount,
            FromChart(std::int32_t{20}));
  // A plain integer is not a sample count: the default range stays.
  EXPECT_EQ(Make({{"type", "BitCrusher"}, {"amount", "20"}}).amount,
            GetDefaultEffect(EffectType::Bitcrush).amount);
  // Keys that the base type does not use are ignored silently.
  EXPECT_EQ(Make({{"type", "Flanger"}, {"rate", "10%"}}), GetDefaultEffect(EffectType::Flanger));
  EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
}

TEST(MakeCustomEffect, RangesAndTheirMismatchMessage) {
  LogCapture log;
  const EffectSettings wobble = Make({{"type", "Wobble"}, {"hiFreq", "500-8000"}});
  EXPECT_EQ(wobble.hiFreq, (FloatParam{MakeEasingCurve(0), {500.0f, 8000.0f}, true}));

  // 500 parses as an integer and 1/2 as a float, so the two ends do not form a range and the
  // default 20000 stays.
  const EffectSettings mismatch = Make({{"type", "Wobble"}, {"hiFreq", "500-1/2"}});
  EXPECT_EQ(mismatch.hiFreq, FloatParam::Single(20000.0f));
  EXPECT_EQ(log.Count(LogSeverity::Warning,
                      "Non matching parameters types \"[500, 1/2]\" for key: hiFreq"),
            1)
      << log.Dump();
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(MakeCustomEffect, SwitchAudioFileNamesAreSharedByIndex) {
  std::vector<std::string> paths{"a.ogg", "b.ogg", "c.ogg"};
  const EffectSettings known = Make({{"type", "SwitchAudio"}, {"fileName", "c.ogg"}}, &paths);
  EXPECT_EQ(known.index.values[0], 2);
  EXPECT_EQ(paths.size(), 3u);

  // The steps share paths, so their order matters: d.ogg is not among the first three names and is
  // appended at index 3.
  const EffectSettings added = Make({{"type", "SwitchAudio"}, {"fileName", "d.ogg"}}, &paths);
  EXPECT_EQ(added.index, FromChart(std::int32_t{3}));
  EXPECT_EQ(paths.back(), "d.ogg");

  // An explicit index wins, and the file name is kept whatever the base type.
  EXPECT_EQ(Make({{"type", "SwitchAudio"}, {"fileName", "a.ogg"}, {"index", "7"}}, &paths)
                .index.values[0],
            7);
  Make({{"type", "Echo"}, {"fileName", "e.ogg"}}, &paths);
  EXPECT_EQ(paths.back(), "e.ogg");
}

TEST(MakeCustomEffect, UnknownOrMissingTypeGivesNoneWithoutMix) {
  LogCapture log;
  std::vector<std::string> paths;
  // A chart spells this type BitCrusher; Bitcrush is not recognised, so the type also counts as
  // not set and two warnings follow. The amount key then has no effect.
  const EffectSettings unknown =
      MakeCustomEffect("crush", {{"type", "Bitcrush"}, {"amount", "20samples"}}, paths);
  EXPECT_EQ(
      log.Count(LogSeverity::Warning, "Unknown base effect type for custom effect type: Bitcrush"),
      1);
  EXPECT_EQ(log.Count(LogSeverity::Warning, "Type not set for custom effect type: crush"), 1);
  EXPECT_EQ(unknown.type, EffectType::None);
  EXPECT_EQ(unknown.mix, FloatParam{});
  EXPECT_EQ(unknown.duration, EffectParam<EffectDuration>::Single(EffectDuration::Rate(0.25f)));
  EXPECT_EQ(unknown.amount, EffectParam<std::int32_t>{});

  log.Clear();
  Make({{"mix", "50%"}});
  EXPECT_EQ(log.Count(LogSeverity::Warning, "Type not set for custom effect type: custom"), 1);
}

}  // namespace
