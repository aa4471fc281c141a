// The effect, camera and metadata side of the KSH conversion: custom effect registration, the
// header, effect and filter names, filter and tilt events, zoom tracks and lane toggles.
#include "beatmap/ksh/KshEffects.h"

#include <cmath>
#include <utility>

#include "beatmap/CustomEffect.h"
#include "beatmap/ksh/KshConversion.h"
#include "beatmap/ksh/KshNumbers.h"
#include "beatmap/ksh/KshText.h"
#include "shared/Logger.h"
#include "shared/TextUtil.h"

namespace {

// Only the first definition to reach a type gets its settings built. A later name for which Add
// returns the same type skips MakeCustomEffect, so it neither replaces the stored settings nor
// adds to switchablePaths. It is a template so that the fx and filter lists can share it whatever
// their container type.
template <typename Definitions>
void RegisterDefinitions(const Definitions& definitions, EffectNameTable& names,
                         std::map<EffectType, EffectSettings>& effects,
                         std::vector<std::string>& switchablePaths) {
  for (const auto& [name, definition] : definitions) {
    const EffectType type = names.Add(name);
    if (effects.count(type) == 0)
      effects[type] = MakeCustomEffect(definition.name, definition.parameters, switchablePaths);
  }
}

// The number is read as an integer and only then divided as a float, so "50" gives 0.5 and "150"
// gives 1.5; nothing clamps the result to 1.
float Percentage(const std::string& text) {
  return static_cast<float>(KshTextToInt(text)) / 100.0f;
}

}  // namespace

// Effects and filters keep separate name tables and settings maps but append to one
// switchablePaths list, effects first. This has to run before names are looked up, because
// FilterTypeFromName and ParseEffectName find a chart's own names only in these tables.
void RegisterCustomEffects(const KShootMap& map, EffectNameTable& fxNames,
                           EffectNameTable& filterNames, Beatmap& beatmap) {
  RegisterDefinitions(map.fxDefinitions, fxNames, beatmap.customEffects, beatmap.switchablePaths);
  RegisterDefinitions(map.filterDefinitions, filterNames, beatmap.customFilters,
                      beatmap.switchablePaths);
}

// The map yields keys in sorted order, not chart order, which is harmless because each key writes
// its own fields. Unknown keys are skipped, and a missing key leaves its setting as the caller had
// it, except for the two preview values, which are cleared first.
void ApplyHeader(const std::map<std::string, std::string>& header,
                 const EffectNameTable& filterNames, BeatmapSettings& settings) {
  settings.previewOffset = 0;
  settings.previewDuration = 0;
  for (const auto& [key, value] : header) {
    if (key == "title") {
      settings.title = value;
    } else if (key == "artist") {
      settings.artist = value;
    } else if (key == "effect") {
      settings.effector = value;
    } else if (key == "illustrator") {
      settings.illustrator = value;
    } else if (key == "t") {
      settings.bpm = value;
    } else if (key == "jacket") {
      settings.jacketPath = value;
    } else if (key == "bg") {
      settings.background = value;
    } else if (key == "layer") {
      settings.foreground = value;
    } else if (key == "m") {
      std::string noFx, rest;
      // For "a.ogg;b.ogg;c.ogg" this gives "a.ogg" and rest "b.ogg;c.ogg", from which the next
      // split takes "b.ogg". A value without ";" sets audioNoFX alone and leaves audioFX
      // untouched.
      if (TextUtil::Split(value, ";", &noFx, &rest)) {
        settings.audioNoFX = noFx;
        // A third file name after a second ";" is dropped.
        std::string fx = rest;
        TextUtil::Split(rest, ";", &fx, nullptr);
        settings.audioFX = fx;
      } else {
        settings.audioNoFX = value;
      }
    } else if (key == "o") {
      settings.offset = KshTextToInt(value);
    } else if (key == "filtertype") {
      settings.filterType = FilterTypeFromName(value, filterNames);
    } else if (key == "pfiltergain") {
      settings.filterGain = Percentage(value);
    } else if (key == "chokkakuvol") {
      settings.slamVolume = Percentage(value);
    } else if (key == "level") {
      settings.level = static_cast<std::uint8_t>(KshTextToInt(value));
    } else if (key == "difficulty") {
      // Any word other than these three, misspelt ones included, counts as difficulty 0.
      settings.difficulty = value == "challenge"  ? 1
                            : value == "extended" ? 2
                            : value == "infinite" ? 3
                                                  : 0;
    } else if (key == "po") {
      settings.previewOffset = KshTextToInt(value);
    } else if (key == "plength") {
      settings.previewDuration = KshTextToInt(value);
    } else if (key == "total") {
      settings.total = static_cast<std::uint16_t>(KshTextToInt(value));
    } else if (key == "mvol") {
      settings.musicVolume = Percentage(value);
    }
  }
}

// The built-in names are tested before the table, so a chart's own filter called "peak" cannot
// take over that name here. An unknown name is logged and becomes None, which callers go on to
// store like any other type.
EffectType FilterTypeFromName(const std::string& value, const EffectNameTable& filterNames) {
  if (value == "hpf1") return EffectType::HighPassFilter;
  if (value == "lpf1") return EffectType::LowPassFilter;
  if (value == "fx;bitc" || value == "bitc") return EffectType::Bitcrush;
  if (value == "peak") return EffectType::PeakingFilter;
  if (const EffectType* type = filterNames.Find(value)) return *type;
  Logf("[KSH]Unknown filter type: %s", LogSeverity::Warning, value);
  return EffectType::None;
}

// Reads "name", "name;a" or "name;a;b". With "name;4;60" the parameters become 4 and 60; with
// "name;4" they become 4 and -1, where -1 means not given. They are reset before anything can
// fail, so the caller never sees values from an earlier effect.
EffectType ParseEffectName(const std::string& value, const EffectNameTable& fxNames,
                           std::array<std::int16_t, 2>& parameters) {
  parameters = {-1, -1};
  std::string name = value, arguments;
  // name starts as the whole value, which is what stands when there is no ";".
  const bool hasArguments = TextUtil::Split(value, ";", &name, &arguments);
  TrimBlanks(name);
  // An empty or blank name means no effect and returns without a warning, unlike a name that is
  // not in the table.
  if (name.empty()) return EffectType::None;
  const EffectType* type = fxNames.Find(name);
  if (type == nullptr) {
    Logf("Invalid custom effect name in ksh map: %s", LogSeverity::Warning, name);
    return EffectType::None;
  }
  if (hasArguments) {
    std::string first, second;
    if (TextUtil::Split(arguments, ";", &first, &second)) {
      parameters[0] = static_cast<std::int16_t>(KshTextToInt(first));
      parameters[1] = static_cast<std::int16_t>(KshTextToInt(second));
    } else {
      parameters[0] = static_cast<std::int16_t>(KshTextToInt(arguments));
    }
  }
  return *type;
}

// A type without a case, None included, gets 0, so a new effect type that needs another default
// must be added here.
std::int16_t DefaultFxParameter(EffectType type) {
  switch (type) {
    case EffectType::Retrigger:
      return 8;
    case EffectType::Flanger:
      return 2000;
    case EffectType::Phaser:
      return 2000;
    case EffectType::Gate:
      return 8;
    case EffectType::TapeStop:
      return 50;
    case EffectType::Bitcrush:
      return 4;
    case EffectType::Wobble:
      return 12;
    case EffectType::SideChain:
      return 8;
    default:
      return 0;
  }
}

// Takes currentTime directly instead of calling CurrentTime(), so it must already be worked out
// for this line, as it is while options are being read. The beatmap owns the event; the caller
// fills in its data through the reference.
EventObject& KshConversion::AddEvent(EventKey key, std::uint32_t order) {
  EventObject& event = beatmap.AddObject<EventObject>();
  event.time = currentTime;
  event.key = key;
  event.order = order;
  return event;
}

void KshConversion::AddFilterTypeEvent(const std::string& value, std::uint32_t order) {
  const EffectType type = FilterTypeFromName(value, filterNames);
  AddEvent(EventKey::FilterType, order).SetIntData(static_cast<std::int32_t>(type));
}

void KshConversion::AddFilterGainEvent(const std::string& value, std::uint32_t order) {
  AddEvent(EventKey::FilterGain, order).SetFloatData(Percentage(value));
}

// Takes ownership and remembers the first point of each track for AddLeadingZoomPoints. The raw
// pointer is taken before the move and stays valid as the vector grows, since only the unique_ptrs
// are moved. index must be below 5, the size of firstZoomPoint.
void KshConversion::AddZoomControlPoint(std::unique_ptr<ZoomControlPoint> point) {
  ZoomControlPoint*& first = firstZoomPoint[point->index];
  if (first == nullptr) first = point.get();
  beatmap.zoomControlPoints.push_back(std::move(point));
}

// A preset name travels in the event's first byte alone, while any other text is read as a number
// and becomes a control point on the tilt track, with the event only marking it as manual.
void KshConversion::AddTilt(const std::string& value, std::uint32_t order) {
  static constexpr std::uint8_t KeepBit = 8, ManualBit = 4;
  static constexpr std::uint8_t TiltTrack = 3;
  std::uint8_t data = 0;
  std::string tilt = value;
  const std::size_t keep = tilt.find("keep_");
  // Everything up to and including "keep_" (5 characters) is cut off, so "keep_bigger" is matched
  // as "bigger" and ends as 8 | 2 = 10.
  if (keep != std::string::npos) {
    data = KeepBit;
    tilt.erase(0, keep + 5);
  }

  int preset = -1;
  if (tilt == "normal") {
    preset = 1;
  } else if (tilt == "bigger") {
    preset = 2;
  } else if (tilt == "biggest") {
    preset = 3;
  } else if (tilt == "zero") {
    preset = 0;
  }

  if (preset >= 0) {
    data |= static_cast<std::uint8_t>(preset);
    // A preset after a manual tilt in the same line holds the manual value up to this point.
    if (manualTiltInLine) {
      auto point = std::make_unique<ZoomControlPoint>();
      point->time = currentTime;
      point->index = TiltTrack;
      point->value = beatmap.zoomControlPoints.back()->value;
      AddZoomControlPoint(std::move(point));
    }
  } else {
    // Assigned rather than or-ed, so a "keep_" prefix leaves no trace on a numeric tilt.
    data = ManualBit;
    auto point = std::make_unique<ZoomControlPoint>();
    point->time = currentTime;
    point->index = TiltTrack;
    // The sign is flipped and the value scaled by 36: "1" becomes -1/36.
    float roll = static_cast<float>(KshTextToDouble(tilt) / -36.0);
    // Beyond one unit the roll grows by half as much again.
    if (std::fabs(roll) > 1.0f / 36.0f) {
      // Worked in units of 1/36 with the sign set aside: "2" has magnitude 2, giving (1 * 0.5 + 2)
      // / 36 = 2.5/36, stored as -2.5/36. At magnitude 1 the formula gives 1 again, so the curve
      // has no jump there.
      const float magnitude = std::fabs(roll) * 36.0f;
      const float sign = roll < 0 ? -1.0f : 1.0f;
      roll = sign * ((magnitude - 1.0f) * 0.5f + magnitude) / 36.0f;
    }
    point->value = roll;
    // Compared with the previous manual point before lastTiltPoint is overwritten; a second manual
    // tilt at the same time is thus marked instant. The pointer must also be taken before the move
    // below empties point.
    point->instant = lastTiltPoint != nullptr && lastTiltPoint->time == currentTime;
    lastTiltPoint = point.get();
    AddZoomControlPoint(std::move(point));
    manualTiltInLine = true;
  }

  EventObject& event = AddEvent(EventKey::Tilt, order);
  event.data = {data, 0, 0, 0};
}

void KshConversion::AddZoomPoint(const std::string& value, std::uint8_t track) {
  auto point = std::make_unique<ZoomControlPoint>();
  point->time = currentTime;
  point->index = track;
  point->value = Percentage(value);
  AddZoomControlPoint(std::move(point));
}

// The duration is stored as the number in the text, without conversion through the tempo map.
void KshConversion::AddLaneToggle(const std::string& value) {
  auto toggle = std::make_unique<LaneTogglePoint>();
  toggle->time = currentTime;
  toggle->duration = KshTextToInt(value);
  beatmap.laneTogglePoints.push_back(std::move(toggle));
}

// Gives each track that has points one more at LeadingTime, holding the value of its first point.
// Call it once, after the last point is added: firstZoomPoint is not cleared, so a second call
// would insert the leading points again.
void KshConversion::AddLeadingZoomPoints() {
  std::vector<std::unique_ptr<ZoomControlPoint>>& points = beatmap.zoomControlPoints;
  for (std::uint8_t track = 0; track < firstZoomPoint.size(); ++track) {
    if (firstZoomPoint[track] == nullptr) continue;
    auto leading = std::make_unique<ZoomControlPoint>();
    leading->time = ZoomControlPoint::LeadingTime;
    leading->index = track;
    leading->value = firstZoomPoint[track]->value;
    // Inserting at the front reverses the track order: with tracks 0 and 3 in use, the list starts
    // with 3, then 0. It bypasses AddZoomControlPoint, so firstZoomPoint keeps pointing at the
    // chart's own points.
    points.insert(points.begin(), std::move(leading));
  }
}
