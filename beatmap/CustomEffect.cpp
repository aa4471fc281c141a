/*
 * Turns an effect definition from a chart, a map of text parameters, into an EffectSettings.
 * MakeCustomEffect first parses every parameter into a value or a range of two values and finds
 * the base type, then ApplyParams writes those that the type uses over the type's defaults. The
 * two passes are needed because the type decides which keys count and setting it replaces the
 * whole effect. Audio file names are collected in a list shared between calls, and the effect
 * keeps only the index.
 */
#include "beatmap/CustomEffect.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "shared/Logger.h"

namespace {

// One parameter after parsing. The second value has meaning only when isRange is set; both ends
// then have the same kind, as MakeCustomEffect drops mixed pairs.
struct ParsedEffectParam {
  EffectValue first;
  EffectValue second;
  bool isRange = false;
};

// The leading number as scanf's "%i" reads it (sign, then decimal, octal or hexadecimal), held
// to the int32 range; 0 when the text does not start with a number.
std::int32_t ReadInteger(const std::string& text) {
  // Base 0 selects the notation from the prefix, and parsing stops at the first character that
  // doesn't fit, so suffixes such as "samples" or "%" may stay in the text. Reading 64 bits before
  // clamping turns 3000000000 into 2147483647 instead of wrapping.
  const long long value = std::strtoll(text.c_str(), nullptr, 0);
  return static_cast<std::int32_t>(std::clamp<long long>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool IsIntegerKind(EffectValueKind kind) { return kind != EffectValueKind::Float; }

float AsFloat(const EffectValue& value) {
  return value.kind == EffectValueKind::Float ? value.floatValue
                                              : static_cast<float>(value.intValue);
}

// Every member set from a chart gets the linear curve and the parsed range flag.
template <typename T>
void SetParam(EffectParam<T>& param, const ParsedEffectParam& parsed, T first, T second) {
  param.curve = MakeEasingCurve(0);
  // A single value leaves the second slot at T's default, whatever the caller converted for it.
  param.values = {first, parsed.isRange ? second : T{}};
  param.isRange = parsed.isRange;
}

// The kind of the value picks the unit: a float such as "1/4" becomes a rate of 0.25, while an
// integer such as "100" becomes a time of 100.
void ApplyDuration(EffectParam<EffectDuration>& param, const ParsedEffectParam& parsed) {
  auto convert = [](const EffectValue& value) {
    return value.kind == EffectValueKind::Float ? EffectDuration::Rate(value.floatValue)
                                                : EffectDuration::Time(value.intValue);
  };
  SetParam(param, parsed, convert(parsed.first), convert(parsed.second));
}

void ApplyFloat(EffectParam<float>& param, const ParsedEffectParam& parsed) {
  SetParam(param, parsed, AsFloat(parsed.first), AsFloat(parsed.second));
}

// A float value is ignored and the member keeps its default. Testing the first value is enough, as
// both ends of a range share one kind.
void ApplyInteger(EffectParam<std::int32_t>& param, const ParsedEffectParam& parsed) {
  if (!IsIntegerKind(parsed.first.kind)) return;
  SetParam(param, parsed, parsed.first.intValue, parsed.second.intValue);
}

// Looks up a key and applies it with one of the Apply functions when present.
class ParsedParams {
 public:
  // Keeps a reference only, so the map must outlive this object.
  explicit ParsedParams(const std::map<std::string, ParsedEffectParam>& params) : params(params) {}

  template <typename Member, typename ApplyFunction>
  void Apply(const char* key, Member& member, ApplyFunction apply) const {
    auto found = params.find(key);
    if (found != params.end()) apply(member, found->second);
  }

 private:
  const std::map<std::string, ParsedEffectParam>& params;
};

// Expects effect to hold the defaults of its type already: a key that is absent leaves its member
// untouched, and a key that the type doesn't use is skipped without a message. The duration member
// is shared, filled from "waveLength", "period" or "speed" depending on the type.
void ApplyParams(EffectSettings& effect, const std::map<std::string, ParsedEffectParam>& params) {
  const ParsedParams parsed(params);
  parsed.Apply("mix", effect.mix, ApplyFloat);
  switch (effect.type) {
    case EffectType::Retrigger:
      parsed.Apply("waveLength", effect.duration, ApplyDuration);
      parsed.Apply("rate", effect.rate, ApplyFloat);
      parsed.Apply("updatePeriod", effect.updatePeriod, ApplyDuration);
      break;
    case EffectType::Flanger:
      parsed.Apply("period", effect.duration, ApplyDuration);
      break;
    case EffectType::Gate:
      parsed.Apply("waveLength", effect.duration, ApplyDuration);
      parsed.Apply("rate", effect.rate, ApplyFloat);
      break;
    case EffectType::TapeStop:
      parsed.Apply("speed", effect.duration, ApplyDuration);
      break;
    case EffectType::Bitcrush:
      // Only a sample count sets the amount; a plain integer keeps the default range.
      parsed.Apply("amount", effect.amount,
                   [](EffectParam<std::int32_t>& param, const ParsedEffectParam& value) {
                     if (value.first.kind == EffectValueKind::Samples) ApplyInteger(param, value);
                   });
      break;
    case EffectType::Wobble:
      parsed.Apply("waveLength", effect.duration, ApplyDuration);
      parsed.Apply("loFreq", effect.loFreq, ApplyFloat);
      parsed.Apply("hiFreq", effect.hiFreq, ApplyFloat);
      parsed.Apply("Q", effect.q, ApplyFloat);
      break;
    case EffectType::Echo:
      parsed.Apply("waveLength", effect.duration, ApplyDuration);
      parsed.Apply("feedbackLevel", effect.feedbackLevel, ApplyFloat);
      break;
    case EffectType::PitchShift:
      parsed.Apply("pitch", effect.pitch, ApplyFloat);
      break;
    case EffectType::SwitchAudio:
      parsed.Apply("index", effect.index, ApplyInteger);
      break;
    default:
      break;
  }
}

}  // namespace

// The order of the tests decides the kind: a dot makes the text a float before a slash, "samples"
// or "%" is looked for. So "0.5" gives 0.5, "1/8" gives 0.125, "50%" gives 0.5, "10samples" gives
// a sample count of 10, and "3" a plain integer.
EffectValue ParseEffectValue(const std::string& text) {
  if (Contains(text, ".")) {
    return EffectValue::Float(std::strtof(text.c_str(), nullptr));
  }
  const std::size_t slash = text.find('/');
  if (slash != std::string::npos) {
    const double numerator = std::atof(text.substr(0, slash).c_str());
    const double denominator = std::atof(text.substr(slash + 1).c_str());
    return EffectValue::Float(static_cast<float>(numerator / denominator));
  }
  if (Contains(text, "samples")) {
    return EffectValue::Int(EffectValueKind::Samples, ReadInteger(text));
  }
  if (Contains(text, "%")) {
    return EffectValue::Float(static_cast<float>(ReadInteger(text) / 100.0));
  }
  return EffectValue::Int(EffectValueKind::Integer, ReadInteger(text));
}

EffectSettings MakeCustomEffect(const std::string& name,
                                const std::map<std::string, std::string>& parameters,
                                std::vector<std::string>& switchablePaths) {
  EffectSettings effect;
  // This duration survives only when no known type is found, since the type's defaults replace the
  // whole effect.
  effect.duration = EffectParam<EffectDuration>::Single(EffectDuration::Rate(0.25f));
  bool typeSet = false;
  std::map<std::string, ParsedEffectParam> parsed;

  for (const auto& [key, value] : parameters) {
    if (key == "type") {
      if (const EffectType* type = BuiltInEffectNames().Find(value)) {
        effect = GetDefaultEffect(*type);
        typeSet = true;
      } else {
        Logf("Unknown base effect type for custom effect type: %s", LogSeverity::Warning, value);
      }
      continue;
    }
    if (key == "fileName") {
      auto found = std::find(switchablePaths.begin(), switchablePaths.end(), value);
      // The position is computed before push_back, which may invalidate the iterators. For a new
      // file it equals the old size, the index the path is about to get: with two paths listed,
      // the third file gets 2.
      const auto position = static_cast<std::int32_t>(found - switchablePaths.begin());
      if (found == switchablePaths.end()) switchablePaths.push_back(value);
      // Map keys come in ascending order, so "fileName" is handled before an "index" key, and a
      // valid explicit index overrides this one.
      parsed["index"] = {EffectValue::Int(EffectValueKind::Integer, position), {}, false};
      continue;
    }

    // "a>b" describes a change from a to b; only the end value is kept. A "-" past the first
    // character separates the two ends of a range; a leading one is a sign.
    std::string text = value;
    // For example "0%>10%-50%" is cut to "10%-50%" and then split into the range 0.1 to 0.5.
    const std::size_t arrow = text.find('>', 1);
    if (arrow != std::string::npos) text = text.substr(arrow + 1);
    // With "-5-10" the search skips the sign and splits at the second dash, into -5 and 10.
    const std::size_t dash = text.find('-', 1);
    if (dash == std::string::npos) {
      parsed[key] = {ParseEffectValue(text), {}, false};
      continue;
    }
    const std::string low = text.substr(0, dash), high = text.substr(dash + 1);
    const EffectValue first = ParseEffectValue(low), second = ParseEffectValue(high);
    // "0-50%" pairs an integer with a float, so the key is dropped and the type's default stays;
    // "0%-50%" is accepted.
    if (first.kind != second.kind) {
      Logf("Non matching parameters types \"[%s, %s]\" for key: %s", LogSeverity::Warning, low,
           high, key);
      continue;
    }
    parsed[key] = {first, second, true};
  }

  // Reached for a missing type as well as an unknown one. The parsed parameters are discarded, but
  // a path added to switchablePaths stays there.
  if (!typeSet) {
    Logf("Type not set for custom effect type: %s", LogSeverity::Warning, name);
    return effect;
  }
  ApplyParams(effect, parsed);
  return effect;
}
