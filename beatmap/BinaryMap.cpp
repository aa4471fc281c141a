// The binary map format: a header (magic, version), the settings block, the timing points and the
// objects, each list a count and then its elements.
#include "beatmap/BinaryMap.h"

#include <array>
#include <string>
#include <utility>

#include "beatmap/Beatmap.h"
#include "beatmap/ChartMemory.h"
#include "shared/BinaryStream.h"
#include "shared/FormatString.h"
#include "shared/Logger.h"

namespace {

constexpr std::array<char, 4> MapMagic = {'F', 'X', 'M', 'M'};
constexpr std::uint32_t MapVersion = 1;
// Stored sizes, used to refuse a count that the rest of the file cannot hold.
constexpr std::uint64_t StoredTimingPointSize = 4 + 8 + 1;
constexpr std::uint64_t SmallestStoredObjectSize = 1 + 4 + 1;

// One pass over the binary map in either direction. The first failure is kept and every later
// field is skipped, so each routine reads as the list of its fields and is checked once.
class MapStream {
 public:
  explicit MapStream(BinaryStream& stream) : stream(stream) {}

  bool Reading() const { return stream.IsReading(); }
  bool Failed() const { return failed; }
  const std::string& Reason() const { return reason; }
  std::uint64_t Remaining() const { return stream.Remaining(); }

  // What the following fields belong to, for the message of a short read.
  void SetPart(std::string part) { currentPart = std::move(part); }

  template <typename T>
  void Value(T& value) {
    if (!failed && !stream.SerializeValue(value)) FailShort();
  }
  // A field stored narrower than it is held: writing keeps the low bits, reading widens.
  template <typename Stored, typename T>
  void Narrow(T& value) {
    Stored stored = static_cast<Stored>(value);
    Value(stored);
    if (Reading() && !failed) value = static_cast<T>(stored);
  }
  void Text(std::string& text) {
    if (!failed && !stream.SerializeString(text)) FailShort();
  }
  void Fail(std::string why) {
    if (failed) return;
    failed = true;
    reason = std::move(why);
  }

 private:
  void FailShort() {
    Fail(Reading() ? "the file ends inside " + currentPart : "could not write " + currentPart);
  }

  BinaryStream& stream;
  bool failed = false;
  std::string reason;
  std::string currentPart;
};

void SerializeSettings(MapStream& map, BeatmapSettings& settings) {
  map.SetPart("the settings block");
  map.Text(settings.title);
  map.Text(settings.artist);
  map.Text(settings.effector);
  map.Text(settings.illustrator);
  map.Text(settings.reservedText);
  map.Text(settings.bpm);
  map.Value(settings.offset);
  map.Text(settings.audioNoFX);
  map.Text(settings.audioFX);
  map.Text(settings.jacketPath);
  map.Value(settings.level);
  map.Value(settings.difficulty);
  map.Value(settings.previewOffset);
  map.Value(settings.previewDuration);
  map.Value(settings.slamVolume);
  map.Value(settings.filterGain);
  map.Narrow<std::uint8_t>(settings.filterType);
}

void SerializeTimingPoint(MapStream& map, TimingPoint& point) {
  map.Value(point.time);
  map.Value(point.beatDuration);
  map.Value(point.numerator);
}

ChartObject* MakeObject(ChartObjectArena& arena, std::uint8_t type) {
  switch (static_cast<ChartObjectType>(type)) {
    case ChartObjectType::Button:
      return arena.Make<ButtonObject>();
    case ChartObjectType::Hold:
      return arena.Make<HoldObject>();
    case ChartObjectType::Laser:
      return arena.Make<LaserObject>();
    case ChartObjectType::Event:
      return arena.Make<EventObject>();
  }
  return nullptr;
}

// Reading fills object with a new record of the stored type, made in arena; writing stores
// object.
void SerializeObject(MapStream& map, ChartObjectArena& arena, ChartObject*& object,
                     std::uint32_t number) {
  std::uint8_t type = map.Reading() ? 0 : static_cast<std::uint8_t>(object->type);
  map.Value(type);
  if (map.Failed()) return;
  if (map.Reading()) {
    object = MakeObject(arena, type);
    if (!object) return map.Fail(FormatString("object %u has the unknown type %u", number, type));
  }

  map.Value(object->time);
  if (auto* button = object->As<ButtonObject>()) {
    map.Value(button->index);
  } else if (auto* hold = object->As<HoldObject>()) {
    map.Value(hold->index);
    map.Value(hold->duration);
    map.Narrow<std::uint16_t>(hold->effectType);
    map.Value(hold->effectParams[0]);
    map.Value(hold->effectParams[1]);
  } else if (auto* laser = object->As<LaserObject>()) {
    map.Value(laser->index);
    map.Value(laser->duration);
    map.Value(laser->points[0]);
    map.Value(laser->points[1]);
    map.Value(laser->flags);
    if (map.Reading() && !map.Failed() && laser->index > 1) {
      map.Fail(FormatString("laser object %u has the laser index %u", number, laser->index));
    }
  } else if (auto* event = object->As<EventObject>()) {
    map.Value(event->key);
    map.Value(event->data);
  }
}

// The model's memory that a reading may still spend, of the budget of the file's size (see
// ChartMemory.h): each list takes its share before it allocates anything.
struct MemoryBudget {
  std::uint64_t left = 0;
};

// Reads or writes a count, then each element; reading refuses, before it allocates anything, a
// count that the bytes left could not hold, or whose elements would take more of the memory
// budget than is left (each costing elementMemory).
template <typename Item, typename ElementFunction>
void SerializeList(MapStream& map, std::vector<Item>& items, const char* what,
                   std::uint64_t smallestElementSize, std::uint64_t elementMemory,
                   MemoryBudget& budget, ElementFunction serializeElement) {
  map.SetPart(FormatString("the %s count", what));
  std::uint32_t count = static_cast<std::uint32_t>(items.size());
  map.Value(count);
  if (map.Failed()) return;
  if (map.Reading()) {
    items.clear();
    if (count > map.Remaining() / smallestElementSize) {
      return map.Fail(FormatString("%u %ss are more than the rest of the file holds", count, what));
    }
    if (count > budget.left / elementMemory) {
      return map.Fail(FormatString(
          "%u %ss would need more memory than a map of its size can (the map is too dense)", count,
          what));
    }
    budget.left -= count * elementMemory;
    items.reserve(count);
  }
  for (std::uint32_t i = 0; i < count && !map.Failed(); ++i) {
    map.SetPart(FormatString("%s %u", what, i));
    if (map.Reading()) items.push_back(nullptr);
    serializeElement(map, items[i], i);
  }
}

// A segment continues the last segment of its laser that ends exactly where it starts; segments
// of the other laser and other objects in between do not break the chain.
void LinkLaserSegments(const std::vector<ChartObject*>& objects) {
  std::array<LaserObject*, 2> last{};
  for (const auto& object : objects) {
    auto* laser = object->As<LaserObject>();
    if (!laser) continue;
    LaserObject*& previous = last[laser->index];
    if (previous && std::int64_t{previous->time} + previous->duration == laser->time) {
      previous->next = laser;
      laser->prev = previous;
    }
    previous = laser;
  }
}

}  // namespace

bool IsBinaryMap(BinaryStream& stream) {
  const std::uint64_t start = stream.Tell();
  std::array<char, 4> magic{};
  const bool binary = stream.SerializeValue(magic) && magic == MapMagic;
  stream.Seek(start);
  return binary;
}

bool Beatmap::SerializeBinary(BinaryStream& stream) {
  MapStream map(stream);
  // The texts of the settings take at most the file's bytes, which the budget counts in full.
  MemoryBudget budget{ChartMemoryBudget(stream.GetSize())};
  std::array<char, 4> magic = MapMagic;
  std::uint32_t version = MapVersion;
  map.SetPart("the header");
  map.Value(magic);
  if (map.Reading() && (map.Failed() || magic != MapMagic)) {
    Log("Invalid map format", LogSeverity::Warning);
    return false;
  }
  map.Value(version);
  if (map.Reading() && !map.Failed() && version != MapVersion) {
    Logf("Incompatible map version [%d], loader is version %d", LogSeverity::Warning, version,
         MapVersion);
    return false;
  }

  SerializeSettings(map, settings);
  SerializeList(map, timingPoints, "timing point", StoredTimingPointSize, TimingPointMemoryCost,
                budget, [](MapStream& map, std::unique_ptr<TimingPoint>& point, std::uint32_t) {
                  if (map.Reading()) point = std::make_unique<TimingPoint>();
                  SerializeTimingPoint(map, *point);
                });
  SerializeList(map, objects, "object", SmallestStoredObjectSize, ChartObjectMemoryCost, budget,
                [this](MapStream& map, ChartObject*& object, std::uint32_t number) {
                  SerializeObject(map, objectArena, object, number);
                });

  if (map.Failed()) {
    if (!map.Reading()) {
      Logf("Could not write the binary map: %s", LogSeverity::Warning, map.Reason());
      return false;
    }
    Logf("Damaged binary map: %s", LogSeverity::Warning, map.Reason());
    // Nothing of a damaged map is kept, so no part of it can be scored by mistake.
    timingPoints.clear();
    ClearObjects();
    settings = BeatmapSettings();
    return false;
  }
  if (map.Reading()) LinkLaserSegments(objects);
  return true;
}
