// Effects that a chart defines itself: one definition (a name and a map of parameter keys to
// value texts) becomes an EffectSettings based on a built-in effect with some parameters
// overridden. Takes no chart-format types, so any loader can use it. Safe from any thread as
// long as each call has its own switchablePaths.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "beatmap/EffectSettings.h"

enum class EffectValueKind : std::uint32_t {
  Float = 0,    // a fraction, a decimal or a percentage
  Samples = 1,  // an integer count of samples
  Integer = 2,  // an integer, such as milliseconds or an index
};

// One parsed value: floatValue for Float, intValue for the two integer kinds.
struct EffectValue {
  EffectValueKind kind = EffectValueKind::Integer;
  float floatValue = 0;
  std::int32_t intValue = 0;

  static EffectValue Float(float value) { return {EffectValueKind::Float, value, 0}; }
  static EffectValue Int(EffectValueKind kind, std::int32_t value) { return {kind, 0, value}; }
  bool operator==(const EffectValue&) const = default;
};

// Parses one value text, by the first rule that applies: a "." is a decimal ("%f"); a "/" a
// quotient ("1/4" is 0.25); "samples" a sample count; a "%" a percentage ("50%" is 0.5);
// anything else an integer read as "%i" reads it, so a unit such as "ms" after it is ignored.
// Text that holds no number gives 0 of its kind.
EffectValue ParseEffectValue(const std::string& text);

// Builds the settings of one definition. The "type" parameter names the base effect by its chart
// name; "fileName" is looked up in switchablePaths (appended when absent) and becomes the index
// of a SwitchAudio effect. A value "a>b" keeps only b; "a-b" (the "-" not first) is a range.
// Always returns settings: an unknown base type, a range whose halves parse to different kinds
// and a definition without a usable type each log one Warning, and without a base type the
// result is type None with mix 0.
EffectSettings MakeCustomEffect(const std::string& name,
                                const std::map<std::string, std::string>& parameters,
                                std::vector<std::string>& switchablePaths);
