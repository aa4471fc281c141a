// Beatmap: one chart in memory, its settings, tempo map, timed objects (chips, holds, laser
// segments, events), camera and lane controls and the effects it defines. A Beatmap owns every
// record in its lists; the chart objects live in its arena, made by AddObject, and its object
// list only points at them. The next/prev links between holds and between laser segments never
// own.
// It is filled once by a loader and read afterwards; one Beatmap belongs to one thread at a time.
//
// Times are signed 32-bit milliseconds of song time. Lanes 0 to 3 are the buttons from the left,
// 4 and 5 the left and right FX buttons; lasers are 0 (left) and 1 (right), positions 0.0 (left
// edge) to 1.0 (right edge); percentages are floats with 1.0 = 100 %.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "beatmap/ChartObjectArena.h"
#include "beatmap/EffectSettings.h"
#include "beatmap/EffectType.h"

class BinaryStream;

struct BeatmapSettings {
  std::string title;
  std::string artist;
  std::string effector;
  std::string illustrator;
  std::string reservedText;  // carried by the binary map format only
  std::string bpm;           // the tempo as display text, verbatim
  std::int32_t offset = 0;   // song time of chart tick 0
  std::string audioNoFX;
  std::string audioFX;
  std::string jacketPath;
  std::string background;
  std::string foreground;
  std::uint8_t level = 0;
  std::uint8_t difficulty = 0;  // 0, 1 challenge, 2 extended, 3 infinite
  std::uint16_t total = 0;      // gauge total, the chart value's low 16 bits
  std::int32_t previewOffset = 0;
  std::int32_t previewDuration = 0;
  float slamVolume = 1.0f;
  float filterGain = 1.0f;
  float musicVolume = 1.0f;
  EffectType filterType = EffectType::PeakingFilter;

  bool operator==(const BeatmapSettings&) const = default;
};

// One tempo and time-signature segment, from time on.
struct TimingPoint {
  std::int32_t time = 0;
  double beatDuration = 0;  // ms per beat, 60000 / BPM
  std::uint8_t numerator = 0;
  std::uint8_t denominator = 4;
  std::int8_t tickrateOffset = 0;

  bool operator==(const TimingPoint&) const = default;
};

struct ChartStop {
  std::int32_t time = 0;
  std::int32_t duration = 0;
};

// duration is the chart's value as written, not milliseconds.
struct LaneTogglePoint {
  std::int32_t time = 0;
  std::int32_t duration = 192;
};

struct ZoomControlPoint {
  // The time of the leading point of a track, which carries the track's initial value.
  static constexpr std::int32_t LeadingTime = std::numeric_limits<std::int32_t>::min();

  std::int32_t time = 0;
  std::uint8_t index = 0;  // 0 bottom zoom, 1 top zoom, 2 side shift, 3 tilt, 4 center split
  float value = 0;
  bool instant = false;  // the value jumps here instead of being approached
};

enum class ChartObjectType : std::uint8_t {
  Button = 1,
  Hold = 2,
  Laser = 3,
  Event = 4,
};

// The common head of every timed object. The type is fixed by the record class, so As<T>() is
// the safe way down to a record. The records hold no resources and have no virtual members: an
// arena frees them without running destructors.
class ChartObject {
 public:
  template <typename T>
  T* As() {
    return type == T::Type ? static_cast<T*>(this) : nullptr;
  }
  template <typename T>
  const T* As() const {
    return type == T::Type ? static_cast<const T*>(this) : nullptr;
  }

  std::int32_t time = 0;
  const ChartObjectType type;

 protected:
  explicit ChartObject(ChartObjectType type) : type(type) {}
  ChartObject(const ChartObject&) = default;
  ~ChartObject() = default;
};

// A chip on a button or FX lane.
class ButtonObject : public ChartObject {
 public:
  static constexpr ChartObjectType Type = ChartObjectType::Button;
  ButtonObject() : ChartObject(Type) {}

  std::uint8_t index = 0xFF;
  bool hasSample = false;
  std::uint8_t sampleIndex = 0xFF;  // into Beatmap::samplePaths
  float sampleVolume = 1.0f;

 protected:
  explicit ButtonObject(ChartObjectType type) : ChartObject(type) {}
};

// A hold carries the chip fields (it never has a sample). As<ButtonObject>() of a hold is null:
// the head's type tells the two apart.
class HoldObject : public ButtonObject {
 public:
  static constexpr ChartObjectType Type = ChartObjectType::Hold;
  HoldObject() : ButtonObject(Type) {}

  std::int32_t duration = 0;
  EffectType effectType = EffectType::None;
  std::array<std::int16_t, 2> effectParams{};
  HoldObject* next = nullptr;  // the hold that continues this one on the same lane
  HoldObject* prev = nullptr;  // the hold that this one continues
};

// One straight segment of a laser.
class LaserObject : public ChartObject {
 public:
  static constexpr ChartObjectType Type = ChartObjectType::Laser;
  // flags bits
  static constexpr std::uint8_t Instant = 1;   // a slam: the laser jumps at time
  static constexpr std::uint8_t Extended = 2;  // the laser uses the doubled (wide) range

  LaserObject() : ChartObject(Type) {}
  bool IsInstant() const { return (flags & Instant) != 0; }

  std::int32_t duration = 0;
  std::uint8_t index = 0;
  std::uint8_t flags = 0;
  std::array<float, 2> points{};  // start and end position
  LaserObject* next = nullptr;
  LaserObject* prev = nullptr;
  std::int32_t spinType = 0;  // 0 none, 1 spin, 2 half spin, 3 swing (slams only)
  float spinDirection = 0;    // -1 left, +1 right, 0 none
  std::array<std::int32_t, 4> spinValues{};
  std::int32_t tick = 0;  // chart tick of the start, while a loader builds chains
};

enum class EventKey : std::uint8_t {
  FilterType = 1,  // data: EffectType as int32
  FilterGain = 2,  // data: float, 1.0 = 100 %
  Tilt = 3,        // data[0]: bits 0-1 preset, bit 2 manual tilt, bit 3 keep
  ChartEnd = 4,    // data: 0
};

class EventObject : public ChartObject {
 public:
  static constexpr ChartObjectType Type = ChartObjectType::Event;
  EventObject() : ChartObject(Type) {}

  std::int32_t IntData() const {
    std::int32_t value;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
  }
  float FloatData() const {
    float value;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
  }
  void SetIntData(std::int32_t value) { std::memcpy(data.data(), &value, sizeof value); }
  void SetFloatData(float value) { std::memcpy(data.data(), &value, sizeof value); }

  EventKey key = EventKey::ChartEnd;
  std::array<std::uint8_t, 4> data{};
  std::uint32_t order = 0;  // position of the option within its note line; orders same-time events
};

// The members are public so that the loaders can fill them directly; everyone else reads through
// the accessors. Every list owns its records. The model is this header alone; each loading member
// is defined in the file of its route: Load in ChartLoader.cpp, LoadKsh in ksh/KshConversion.cpp,
// SerializeBinary in BinaryMap.cpp.
class Beatmap {
 public:
  Beatmap() = default;
  virtual ~Beatmap() = default;
  Beatmap(const Beatmap&) = delete;
  Beatmap& operator=(const Beatmap&) = delete;

  // Fills a fresh Beatmap from a reading stream at the start of a chart file. A stream that
  // begins with "FXMM" is read as a binary map only (metadataOnly does not apply to it);
  // anything else is tried as KSH text first and, when the KSH parser rejects it, read again
  // from position 0 as a binary map. True when either route read the chart; a failure has
  // logged its reason.
  bool Load(BinaryStream& stream, bool metadataOnly);
  // The KSH route: false only when the KSH parser rejects the stream, and then nothing of the
  // Beatmap has changed. metadataOnly stops after the chart header.
  bool LoadKsh(BinaryStream& stream, bool metadataOnly);
  // Reads or writes the whole binary map format by the stream's direction. Reading a damaged map
  // (bad magic or version, a field or count past the end, an unknown object type or laser index)
  // logs one Warning and returns false, and keeps nothing of it: the timing points and objects
  // are emptied and the settings back at their defaults. Writing returns false, with a Warning,
  // when the stream did not take every byte.
  bool SerializeBinary(BinaryStream& stream);

  const std::vector<std::unique_ptr<TimingPoint>>& GetTimingPoints() const { return timingPoints; }
  const std::vector<std::unique_ptr<ChartStop>>& GetChartStops() const { return chartStops; }
  const std::vector<std::unique_ptr<LaneTogglePoint>>& GetLaneTogglePoints() const {
    return laneTogglePoints;
  }
  const std::vector<ChartObject*>& GetObjects() const { return objects; }
  const std::vector<std::unique_ptr<ZoomControlPoint>>& GetZoomControlPoints() const {
    return zoomControlPoints;
  }

  // Chart-defined FX effects and laser filters, keyed by the EffectType of their name.
  std::map<EffectType, EffectSettings> customEffects;
  std::map<EffectType, EffectSettings> customFilters;
  std::vector<std::unique_ptr<TimingPoint>> timingPoints;  // ascending time
  std::vector<std::unique_ptr<ChartStop>> chartStops;
  std::vector<std::unique_ptr<LaneTogglePoint>> laneTogglePoints;
  // A new record of type T in the arena, appended to objects.
  template <typename T>
  T& AddObject() {
    T* object = objectArena.Make<T>();
    objects.push_back(object);
    return *object;
  }
  // Empties objects and frees their records.
  void ClearObjects() {
    objects.clear();
    objectArena.Clear();
  }

  std::vector<ChartObject*> objects;  // records of objectArena
  std::vector<std::unique_ptr<ZoomControlPoint>> zoomControlPoints;
  std::vector<std::string> samplePaths;      // FX chip samples, by ButtonObject::sampleIndex
  std::vector<std::string> switchablePaths;  // SwitchAudio files, by EffectSettings::index
  BeatmapSettings settings;
  ChartObjectArena objectArena;
};
