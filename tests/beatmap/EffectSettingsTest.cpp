/*
 * Pins down the numbers, names and default settings of the effect types. One table maps the
 * enumeration's own names to values; another maps the names a chart writes to types and can take
 * in names the chart defines. The defaults use ranges that carry an easing preset, and the last
 * test fixes the curves behind those presets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "beatmap/EffectSettings.h"
#include "beatmap/EffectType.h"

namespace {

using FloatParam = EffectParam<float>;

TEST(EffectType, EnumerationNamesAndChartNamesDiffer) {
  const EnumNameTable& names = EffectTypeNames();
  EXPECT_EQ(names.ValueOf("PeakingFilter"), 14);
  EXPECT_EQ(names.ValueOf("SwitchAudio"), 15);
  // User-defined types start at 0x40 = 64, apart from the built-in values above, so UserDefined9
  // is 64 + 9 = 73.
  EXPECT_EQ(names.ValueOf("UserDefined0"), 0x40);
  EXPECT_EQ(names.ValueOf("UserDefined9"), 73);

  const EffectNameTable& chartNames = BuiltInEffectNames();
  ASSERT_NE(chartNames.Find("BitCrusher"), nullptr);
  EXPECT_EQ(*chartNames.Find("BitCrusher"), EffectType::Bitcrush);
  EXPECT_EQ(chartNames.Find("Bitcrush"), nullptr);
  EXPECT_EQ(chartNames.Find("bitcrusher"), nullptr);  // byte-wise, case-sensitive
  EXPECT_EQ(*chartNames.Find("LPF"), EffectType::LowPassFilter);
  EXPECT_EQ(*chartNames.Find("PEAK"), EffectType::PeakingFilter);
  EXPECT_EQ(chartNames.types.size(), 16u);
}

TEST(EffectType, ChartDefinedNamesTakeTheNextValueOnce) {
  EffectNameTable names;
  EXPECT_EQ(names.Add("MyEcho"), EffectType::UserDefined0);
  EXPECT_EQ(names.Add("Other"), EffectType::UserDefined1);
  EXPECT_EQ(names.Add("MyEcho"), EffectType::UserDefined0);  // known names keep their value
  // A new table already knows the built-in names, so this uses up no user value. The repeated
  // "MyEcho" uses none either, which leaves two steps from 0x40 to 0x42.
  EXPECT_EQ(names.Add("Retrigger"), EffectType::Retrigger);
  EXPECT_EQ(names.nextUserType, 0x42);
}

TEST(EffectSettings, DefaultsOfTheBuiltInTypes) {
  const EffectSettings& retrigger = GetDefaultEffect(EffectType::Retrigger);
  EXPECT_EQ(retrigger.type, EffectType::Retrigger);
  EXPECT_EQ(retrigger.duration.values[0], EffectDuration::Rate(0.25f));
  EXPECT_FALSE(retrigger.duration.isRange);
  EXPECT_EQ(retrigger.mix, FloatParam::Single(1.0f));
  EXPECT_EQ(retrigger.rate, FloatParam::Single(0.7f));
  EXPECT_EQ(retrigger.updatePeriod.values[0], EffectDuration::Rate(0.5f));

  const EffectSettings& highPass = GetDefaultEffect(EffectType::HighPassFilter);
  // The third argument is an easing preset, here the curve that MakeEasingCurve(7) gives.
  EXPECT_EQ(highPass.freq, FloatParam::Range(80.0f, 2000.0f, 7));
  EXPECT_EQ(highPass.q, FloatParam::Range(10.0f, 5.0f, 0));
  EXPECT_EQ(highPass.q.curve, (EasingCurve{0, 0, 1, 1}));

  EXPECT_EQ(GetDefaultEffect(EffectType::Wobble).duration.values[0].rate, 1.0f / 12.0f);
  EXPECT_EQ(GetDefaultEffect(EffectType::Phaser).duration.values[0].rate, 1.0f);
  EXPECT_EQ(GetDefaultEffect(EffectType::Bitcrush).amount,
            EffectParam<std::int32_t>::Range(0, 45, 0));
  EXPECT_EQ(GetDefaultEffect(EffectType::SwitchAudio).index.values[0], -1);
  // A type without parameters of its own has only duration and mix.
  EffectSettings tapeStop;
  tapeStop.type = EffectType::TapeStop;
  tapeStop.duration = EffectParam<EffectDuration>::Single(EffectDuration::Rate(0.25f));
  tapeStop.mix = FloatParam::Single(1.0f);
  // Comparing whole objects also covers the parameters not named here: they must equal those of a
  // newly made EffectSettings.
  EXPECT_EQ(GetDefaultEffect(EffectType::TapeStop), tapeStop);
  EXPECT_EQ(GetDefaultEffect(EffectType::UserDefined9).type, EffectType::UserDefined9);
  // Both calls give the same object, so a caller gets a lasting reference and not a fresh copy.
  EXPECT_EQ(&GetDefaultEffect(EffectType::Gate), &GetDefaultEffect(EffectType::Gate));
}

TEST(EffectSettings, EasingPresets) {
  EXPECT_EQ(MakeEasingCurve(0), (EasingCurve{0, 0, 1, 1}));
  EXPECT_EQ(MakeEasingCurve(7), (EasingCurve{0.95f, 0.05f, 0.795f, 0.035f}));
  EXPECT_EQ(MakeEasingCurve(9), (EasingCurve{1, 0, 0, 1}));
  EXPECT_EQ(MakeEasingCurve(10), MakeEasingCurve(0));  // not a preset
}

}  // namespace
