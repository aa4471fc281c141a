// EffectSettings: one audio effect with its parameters, the easing curves that shape range
// parameters, and the default settings of every built-in effect type. The default table behind
// GetDefaultEffect is process-wide, built once on first use (safe from any thread) and read-only
// afterwards. Nothing here plays audio: the settings are recorded, never applied.
#pragma once

#include <array>
#include <cstdint>

#include "beatmap/EffectType.h"

// The two inner control points of a cubic Bezier from (0, 0) to (1, 1), as CSS cubic-bezier.
struct EasingCurve {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const EasingCurve&) const = default;
};

// Preset curves 0 (linear) to 9; a number that is not a preset gives the linear curve.
EasingCurve MakeEasingCurve(std::uint32_t preset);

// A time value of an effect: a rate (a fraction of a measure, 0.25 for a quarter) or a time in
// milliseconds. Only the member that isTime selects is meaningful.
struct EffectDuration {
  float rate = 0;
  std::int32_t time = 0;
  bool isTime = false;

  static EffectDuration Rate(float value) { return {value, 0, false}; }
  static EffectDuration Time(std::int32_t value) { return {0, value, true}; }
  bool operator==(const EffectDuration&) const = default;
};

// One parameter. When isRange is false only values[0] is used and values[1] stays zero. The
// built-in single defaults have a zero curve; a value set from a chart gets the linear one.
template <typename T>
struct EffectParam {
  EasingCurve curve;
  std::array<T, 2> values{};
  bool isRange = false;

  static EffectParam Single(T value) { return {EasingCurve{}, {value, T{}}, false}; }
  static EffectParam Range(T first, T second, std::uint32_t curvePreset) {
    return {MakeEasingCurve(curvePreset), {first, second}, true};
  }
  bool operator==(const EffectParam&) const = default;
};

// The per-type parameters are plain members: a type uses the ones its defaults name (see
// MakeDefaultEffect) and leaves the others zero. Members of the same name have the same meaning
// and value type in every effect that uses them (rate, q, freq).
struct EffectSettings {
  EffectType type = EffectType::None;
  EffectParam<EffectDuration> duration;
  EffectParam<float> mix;

  EffectParam<float> rate;                   // Retrigger, Gate
  EffectParam<EffectDuration> updatePeriod;  // Retrigger
  EffectParam<std::int32_t> delayOffset;     // Flanger
  EffectParam<std::int32_t> depth;           // Flanger
  EffectParam<float> minFreq;                // Phaser
  EffectParam<float> maxFreq;                // Phaser
  EffectParam<float> feedback;               // Phaser
  EffectParam<std::int32_t> amount;          // Bitcrush
  EffectParam<float> hiFreq;                 // Wobble
  EffectParam<float> loFreq;                 // Wobble
  EffectParam<float> q;                      // Wobble, LowPassFilter, HighPassFilter, PeakingFilter
  EffectParam<float> feedbackLevel;          // Echo
  EffectParam<float> panning;                // Panning
  EffectParam<float> pitch;                  // PitchShift
  EffectParam<float> gain;                   // PeakingFilter
  EffectParam<float> freq;                   // LowPassFilter, HighPassFilter, PeakingFilter
  EffectParam<std::int32_t> index;           // SwitchAudio: index into the chart's switchablePaths

  bool operator==(const EffectSettings&) const = default;
};

// The settings of a type with its default parameters; every mix is a single 1.0. A type
// without parameters of its own (TapeStop, SideChain, chart-defined types) has only duration
// (rate 0.25) and mix.
EffectSettings MakeDefaultEffect(EffectType type);

// The shared default of a type from None to UserDefined9 (0 to 73); a value above 73 gives the
// default of None. The reference stays valid until the process ends.
const EffectSettings& GetDefaultEffect(EffectType type);
