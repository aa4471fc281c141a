/*
 * Supplies the starting parameters of the built-in audio effects and the curves that shape their
 * ranges. MakeDefaultEffect fills a fresh settings object by type, and each range it sets gets its
 * curve from MakeEasingCurve through EffectParam::Range. GetDefaultEffect runs it once per type
 * value into a static table and from then on hands out const references, so a caller that wants to
 * change a parameter works on a copy.
 */
#include "beatmap/EffectSettings.h"

#include <vector>

EasingCurve MakeEasingCurve(std::uint32_t preset) {
  // A row's position is its preset number: inserting or reordering rows would change the curves of
  // the filter defaults below, which ask for 5 and 7 by number.
  static constexpr EasingCurve presets[] = {
      {0.0f, 0.0f, 1.0f, 1.0f},       {0.25f, 0.46f, 0.45f, 0.94f},
      {0.55f, 0.085f, 0.68f, 0.53f},  {0.455f, 0.03f, 0.515f, 0.955f},
      {0.55f, 0.055f, 0.675f, 0.19f}, {0.215f, 0.61f, 0.355f, 1.0f},
      {0.645f, 0.045f, 0.355f, 1.0f}, {0.95f, 0.05f, 0.795f, 0.035f},
      {0.19f, 1.0f, 0.22f, 1.0f},     {1.0f, 0.0f, 0.0f, 1.0f},
  };
  constexpr std::uint32_t count = sizeof(presets) / sizeof(presets[0]);
  return presets[preset < count ? preset : 0];
}

EffectSettings MakeDefaultEffect(EffectType type) {
  using FloatParam = EffectParam<float>;
  using IntParam = EffectParam<std::int32_t>;

  EffectSettings effect;
  effect.type = type;
  // Duration and mix are set before the switch, so each type has them; Phaser and Wobble then
  // replace the duration.
  effect.duration = EffectParam<EffectDuration>::Single(EffectDuration::Rate(0.25f));
  effect.mix = FloatParam::Single(1.0f);
  switch (type) {
    case EffectType::Retrigger:
      effect.rate = FloatParam::Single(0.7f);
      effect.updatePeriod = EffectParam<EffectDuration>::Single(EffectDuration::Rate(0.5f));
      break;
    case EffectType::Flanger:
      effect.delayOffset = IntParam::Single(10);
      effect.depth = IntParam::Single(40);
      break;
    case EffectType::Phaser:
      effect.duration = EffectParam<EffectDuration>::Single(EffectDuration::Rate(1.0f));
      effect.minFreq = FloatParam::Single(1500.0f);
      effect.maxFreq = FloatParam::Single(20000.0f);
      effect.feedback = FloatParam::Single(0.35f);
      break;
    case EffectType::Gate:
      effect.rate = FloatParam::Single(0.5f);
      break;
    case EffectType::Bitcrush:
      effect.amount = IntParam::Range(0, 45, 0);
      break;
    case EffectType::Wobble:
      // A twelfth of a measure is a third of the common quarter: three fit where the other effects
      // have one.
      effect.duration = EffectParam<EffectDuration>::Single(EffectDuration::Rate(1.0f / 12.0f));
      effect.hiFreq = FloatParam::Single(20000.0f);
      effect.loFreq = FloatParam::Single(500.0f);
      effect.q = FloatParam::Single(2.0f);
      break;
    case EffectType::Echo:
      effect.feedbackLevel = FloatParam::Single(0.6f);
      break;
    case EffectType::Panning:
      effect.panning = FloatParam::Single(0.0f);
      break;
    case EffectType::PitchShift:
      effect.pitch = FloatParam::Single(0.0f);
      break;
    case EffectType::LowPassFilter:
      effect.q = FloatParam::Range(7.0f, 10.0f, 0);
      effect.freq = FloatParam::Range(10000.0f, 700.0f, 5);
      break;
    case EffectType::HighPassFilter:
      effect.q = FloatParam::Range(10.0f, 5.0f, 0);
      effect.freq = FloatParam::Range(80.0f, 2000.0f, 7);
      break;
    case EffectType::PeakingFilter:
      // Both ends are equal, so the gain stays at 20, yet isRange is true and the parameter
      // compares unequal to Single(20.0f).
      effect.gain = FloatParam::Range(20.0f, 20.0f, 0);
      effect.q = FloatParam::Range(1.0f, 0.8f, 0);
      effect.freq = FloatParam::Range(80.0f, 8000.0f, 7);
      break;
    case EffectType::SwitchAudio:
      // 0 would already be a valid index into switchablePaths, so -1 stands for no file chosen.
      effect.index = IntParam::Single(-1);
      break;
    default:
      break;
  }
  return effect;
}

const EffectSettings& GetDefaultEffect(EffectType type) {
  // One entry per value from None to UserDefined9; the values between SwitchAudio and
  // UserDefined0 name no effect and only fill the gap.
  static const std::vector<EffectSettings> table = [] {
    std::vector<EffectSettings> entries;
    const auto last = static_cast<std::uint32_t>(EffectType::UserDefined9);
    // An entry's position must equal its type value. Without the filler for 16 to 63, UserDefined0
    // (64) would land at position 16.
    for (std::uint32_t value = 0; value <= last; ++value) {
      entries.push_back(MakeDefaultEffect(static_cast<EffectType>(value)));
    }
    return entries;
  }();
  const auto value = static_cast<std::uint32_t>(type);
  // A chart's eleventh own effect has the value 74, one past the last entry, and so gets entry 0.
  return table[value < table.size() ? value : 0];
}
