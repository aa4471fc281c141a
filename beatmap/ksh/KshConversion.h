// One conversion of a parsed KSH chart (KShootMap) into a Beatmap: the walk over the note lines
// in chart ticks (240 per beat), the tempo map that turns ticks into milliseconds, chips, holds,
// laser segments, and the effect, camera and lane options of the body. Used by Beatmap::LoadKsh
// only; a KshConversion lives for one chart and writes into the Beatmap it was given, which must
// outlive it. The map is only read.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "beatmap/Beatmap.h"
#include "beatmap/ChartMemory.h"
#include "beatmap/EffectType.h"
#include "beatmap/ksh/KShootMap.h"

class KshConversion {
 public:
  static constexpr std::uint32_t TicksPerBeat = 240;

  // textBytes: the size of the chart text, which bounds the memory the conversion may use.
  KshConversion(const KShootMap& map, Beatmap& beatmap, std::uint64_t textBytes);

  // Registers the chart's effects, applies the header and makes the first timing point and lane
  // toggle point.
  void ConvertHeader();
  // Walks the note lines and closes the chart. False (with one Warning) when the chart cannot be
  // timed (no usable tempo once it leaves tick 0, or more ticks than 32 bits hold), or when its
  // objects would take more memory than its text can account for (kMemoryPerTextByte).
  bool ConvertBody();

  // The memory a chart may take, about: a real chart's model takes one or two bytes for each
  // byte of its text; a file of dense lines could make one take fifty, and be read on every
  // thread at once.
  static constexpr std::uint64_t kMemoryPerTextByte = ChartMemoryPerFileByte;
  static constexpr std::uint64_t kMemoryAnyChart = ChartMemoryAnyChart;

  // Milliseconds of a tick through the tempo map built so far.
  std::int32_t TicksToMs(std::uint32_t tick) const;

 private:
  struct ButtonState {
    std::int32_t startTick = 0;
    EffectType effectType = EffectType::None;
    std::array<std::int16_t, 2> effectParams{};
    bool isHold = false;
    HoldObject* prev = nullptr;
    std::uint8_t sampleIndex = 0xFF;
    bool hasSample = false;
    float sampleVolume = 1.0f;
  };

  struct LaserState {
    std::int32_t startTick = 0;  // where the next segment starts
    std::int32_t pointTick = 0;  // the line of this control point
    bool spinIsSwing = false;
    char spinChar = 0;  // 0: no spin mark
    std::array<std::int32_t, 4> spinValues{};
    float startPos = 0;
    LaserObject* prevSegment = nullptr;
  };

  // Per FX lane.
  struct FxLane {
    EffectType laneEffect = EffectType::None;
    std::array<std::int16_t, 2> laneParams{-1, 0};  // -1 first: unset
    bool effectChanged = false;
    bool lineHasSample = false;
    std::uint8_t lineSampleIndex = 0;
    float lineSampleVolume = 1.0f;
  };

  // One entry of the tempo map, in tick order. accumulated is the time at the point's tick,
  // summed exactly as a walk from the first point would sum it, so that a lookup costs a binary
  // search instead of a walk over every earlier point. Only the last point's tempo can still
  // change (it is the current point), so only the last tickLength is ever refreshed.
  struct TickPoint {
    std::uint32_t tick;
    TimingPoint* point;
    double accumulated;
    double tickLength;  // ms per tick
  };

  // The walk (KshConversion.cpp). ConvertLine is false when the line only moved the walk on: it
  // had no options and no lane or laser byte that called for more than counting a hold's line,
  // so it added nothing.
  bool ConvertLine(const KShootMeasure& measure, const KShootLine& line, std::size_t measureIndex,
                   std::size_t lineIndex, bool isLastLine);
  // Most lines of a chart have no options, lanes that are empty with nothing open or holds that
  // go on, and laser bytes that leave their lasers as they are: such a line only moves the walk
  // on, which this does as ConvertLine would, without its call and its per-line setup (the
  // per-line lane fields are set afresh by the next line that reads them). False, with nothing
  // changed, for any other line.
  bool MoveOnQuietLine(const KShootLine& line, bool isLastLine);
  // Of a line's lanes (bit i for lane i): the holds that go on count the line; the idle FX lanes
  // (empty, nothing open) forget the parameter of their effect.
  void CountLineOfHolds(unsigned goesOn);
  void ForgetParameterOfIdleFxLanes(unsigned idle);
  // The current line's time, worked out at its first use.
  std::int32_t CurrentTime();
  // TicksToMs(currentTick) once the line's options are read (the tempo map then stays as it is
  // for the rest of the line), worked out at its first use.
  std::int32_t CurrentTickMs();
  void HandleOption(const std::string& key, const std::string& value, std::uint32_t order,
                    std::size_t measureIndex, std::size_t lineIndex);
  TimingPoint& PointAtCurrentTime();
  void AddTimingPoint(std::unique_ptr<TimingPoint> point, std::uint32_t tick);
  bool FirstTempoUsable() const;
  void SetChipSample(FxLane& lane, const std::string& value);
  void AddStop(const std::string& value);
  void ConvertButton(std::size_t lane, char character, bool isLastLine);
  void OpenButton(std::size_t lane, char character, HoldObject* prev);
  void FinishButton(std::size_t lane, HoldObject** lastHold);
  void ConvertLaser(std::size_t laser, char character, std::string_view laserExtra);
  LaserObject* MakeSegment(std::size_t laser, const LaserState& state, float position);
  void Close();

  // Effect, camera and lane options (KshEffects.cpp).
  void AddFilterTypeEvent(const std::string& value, std::uint32_t order);
  void AddFilterGainEvent(const std::string& value, std::uint32_t order);
  void AddTilt(const std::string& value, std::uint32_t order);
  void AddZoomPoint(const std::string& value, std::uint8_t track);
  void AddLaneToggle(const std::string& value);
  void AddLeadingZoomPoints();
  EventObject& AddEvent(EventKey key, std::uint32_t order);
  void AddZoomControlPoint(std::unique_ptr<ZoomControlPoint> point);

  // The model's memory so far, estimated from its lists, beyond what the text allows.
  bool OverMemoryBudget() const;

  const KShootMap& map;
  Beatmap& beatmap;
  const std::uint64_t memoryBudget;
  EffectNameTable fxNames;
  EffectNameTable filterNames;

  std::vector<TickPoint> pointsByTick;
  std::map<std::int32_t, TimingPoint*> pointsByTime;
  TimingPoint* currentPoint = nullptr;
  std::uint32_t currentTick = 0;
  // The time of currentTick, when currentTimeKnown. A line with options knows it before they are
  // read (they may change the tempo map); a line without options cannot change the tempo map, so
  // its time is the same whenever it is worked out, and only a laser point needs it.
  std::int32_t currentTime = 0;
  bool currentTimeKnown = false;
  // The last line's time, or, when it was not needed during that line, its tick (the tempo map
  // does not change after the last line, so the time is the same when the end is placed).
  std::int32_t lastLineTime = 0;
  std::uint32_t lastLineTick = 0;
  bool lastLineTimeKnown = true;
  std::int32_t currentTickMs = 0;
  bool currentTickMsKnown = false;

  std::array<std::optional<ButtonState>, 6> buttonStates;
  // Of each lane with an open state: the further lines it has lasted (counted for holds only).
  std::array<std::uint32_t, 6> holdLines{};
  // Bit i for lane i: its state is open; it is open and a hold.
  static constexpr unsigned AllLanes = 0x3F;
  unsigned openLanes = 0;
  unsigned holdLanes = 0;
  std::array<std::optional<LaserState>, 2> laserStates;
  std::array<float, 2> laserRange{1.0f, 1.0f};
  std::array<std::int32_t, 2> lastPointTime{};
  std::array<FxLane, 2> fxLanes;

  std::array<ZoomControlPoint*, 5> firstZoomPoint{};
  ZoomControlPoint* lastTiltPoint = nullptr;
  bool manualTiltInLine = false;
};
