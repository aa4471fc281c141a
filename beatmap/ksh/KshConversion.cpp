#include "beatmap/ksh/KshConversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "beatmap/Beatmap.h"
#include "beatmap/StableSortNearlySorted.h"
#include "beatmap/ksh/KshEffects.h"
#include "beatmap/ksh/KshNumbers.h"
#include "shared/BinaryStream.h"
#include "shared/Logger.h"
#include "shared/TextUtil.h"

namespace {

std::int32_t Saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// A time computed in double precision as int32; values beyond its range saturate.
std::int32_t SaturateTime(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(value);
}

// A tempo of 0, a negative or unreadable one gives an infinite, negative or NaN beat length, which
// would make every later time meaningless.
bool IsUsableBeatDuration(double beatDuration) {
  return std::isfinite(beatDuration) && beatDuration > 0;
}

// Milliseconds per tick. The length goes through the tempo (60000 / beatDuration) on purpose:
// the last bits of every time, and so its rounding, depend on it, and scores depend on those.
double TickLength(const TimingPoint& point) {
  return 60000.0 / (60000.0 / point.beatDuration) / KshConversion::TicksPerBeat;
}

float LaserPosition(char character) {
  int value;
  if (character >= '0' && character <= '9') {
    value = character - '0';
  } else if (character >= 'A' && character <= 'Z') {
    value = character - 'A' + 10;
  } else if (character >= 'a' && character <= 'o') {
    value = character - 'a' + 36;
  } else {
    Logf("Invalid laser control point '%c'", LogSeverity::Warning, character);
    return 0.0f;
  }
  return static_cast<float>(value) / 50.0f;
}

// The base-10 integer a spin number begins with, as strtol reads it; false when it holds none.
bool ParseSpinNumber(const std::string& text, std::int32_t& number) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  number = Saturate(value);
  return true;
}

// Reads a spin mark ("@(192", "S>32;1;2;3") into the state. A mark that is too short or whose
// numbers are missing is ignored as a whole: the slam simply gets no spin.
void ParseSpinMark(std::string_view mark, bool& isSwing, char& spinChar,
                   std::array<std::int32_t, 4>& values) {
  if (mark.size() < 2 || (mark[0] != '@' && mark[0] != 'S')) return;
  const bool swing = mark[0] == 'S';
  std::array<std::int32_t, 4> numbers{};
  std::string rest(mark.substr(2));
  if (swing) {
    std::string piece;
    for (int i = 0; i < 3; ++i) {
      if (!TextUtil::Split(rest, ";", &piece, &rest)) return;
      if (!ParseSpinNumber(piece, numbers[i])) return;
    }
    if (!ParseSpinNumber(rest, numbers[3])) return;
  } else if (!ParseSpinNumber(rest, numbers[0])) {
    return;
  }
  isSwing = swing;
  spinChar = mark[1];
  values = numbers;
}

// Bit i set when byte i of the line's lane bytes (the buttons, then the FX buttons) is '0', for
// the six at once: the bytes equal to '0' become zero bytes, a zero byte is one whose low seven
// bits do not carry into its top bit and whose top bit is clear, and the multiplication gathers
// the eight top bits, byte i's to bit 56 + i, with no two products at one place.
unsigned ZeroCharacterLanes(const KShootLine& line) {
  static_assert(std::endian::native == std::endian::little);
  static_assert(offsetof(KShootLine, buttons) == 0 && offsetof(KShootLine, fx) == 4 &&
                offsetof(KShootLine, lasers) == 6);
  std::uint64_t bytes;
  std::memcpy(&bytes, &line, sizeof bytes);
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t x = bytes ^ 0x3030303030303030ull;
  const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x) & ~kLow7;
  return static_cast<unsigned>(((zero >> 7) * 0x0102040810204080ull) >> 56) & 0x3F;
}

bool IsSlam(const ChartObject& object) {
  const LaserObject* laser = object.As<LaserObject>();
  return laser != nullptr && laser->IsInstant();
}

// Objects at the same time: slams first, then the others, events by the position of their
// option in its line. Every object gets a key, so the order is a proper weak ordering.
auto SortKey(const ChartObject& object) {
  const EventObject* event = object.As<EventObject>();
  return std::make_tuple(object.time, IsSlam(object) ? 0 : 1, event ? event->order : 0u);
}

// Leaves the Beatmap as freshly constructed, so that the binary route starts on an empty chart.
void DiscardConversion(Beatmap& beatmap) {
  beatmap.customEffects.clear();
  beatmap.customFilters.clear();
  beatmap.timingPoints.clear();
  beatmap.chartStops.clear();
  beatmap.laneTogglePoints.clear();
  beatmap.ClearObjects();
  beatmap.zoomControlPoints.clear();
  beatmap.samplePaths.clear();
  beatmap.switchablePaths.clear();
  beatmap.settings = BeatmapSettings();
}

}  // namespace

bool Beatmap::LoadKsh(BinaryStream& stream, bool metadataOnly) {
  KShootMap map;
  if (!map.Load(stream, metadataOnly)) return false;
  KshConversion conversion(map, *this, stream.GetSize());
  conversion.ConvertHeader();
  if (metadataOnly) return true;
  if (!conversion.ConvertBody()) {
    DiscardConversion(*this);
    return false;
  }
  return true;
}

KshConversion::KshConversion(const KShootMap& map, Beatmap& beatmap, std::uint64_t textBytes)
    : map(map), beatmap(beatmap), memoryBudget(kMemoryAnyChart + kMemoryPerTextByte * textBytes) {}

bool KshConversion::OverMemoryBudget() const {
  constexpr std::uint64_t kObjectCost = ChartObjectMemoryCost;
  constexpr std::uint64_t kTimingPointCost = TimingPointMemoryCost;
  constexpr std::uint64_t kPointCost = 48;
  const std::uint64_t estimate = beatmap.objects.size() * kObjectCost +
                                 beatmap.timingPoints.size() * kTimingPointCost +
                                 (beatmap.chartStops.size() + beatmap.laneTogglePoints.size() +
                                  beatmap.zoomControlPoints.size()) *
                                     kPointCost;
  return estimate > memoryBudget;
}

void KshConversion::ConvertHeader() {
  RegisterCustomEffects(map, fxNames, filterNames, beatmap);
  ApplyHeader(map.settings, filterNames, beatmap.settings);

  auto text = [this](const char* key) {
    const auto found = map.settings.find(key);
    return found == map.settings.end() ? std::string() : found->second;
  };
  auto first = std::make_unique<TimingPoint>();
  first->time = KshTextToInt(text("o"));
  first->beatDuration = 60000.0 / KshTextToDouble(text("t"));
  first->numerator = 4;
  first->denominator = 4;
  first->tickrateOffset = 0;
  currentPoint = first.get();
  AddTimingPoint(std::move(first), 0);

  auto toggle = std::make_unique<LaneTogglePoint>();
  toggle->time = 0;
  toggle->duration = 1;
  beatmap.laneTogglePoints.push_back(std::move(toggle));
}

void KshConversion::AddTimingPoint(std::unique_ptr<TimingPoint> point, std::uint32_t tick) {
  double accumulated = point->time;
  if (!pointsByTick.empty()) {
    const TickPoint& previous = pointsByTick.back();
    accumulated =
        previous.accumulated + previous.tickLength * static_cast<double>(tick - previous.tick);
  }
  currentPoint = point.get();
  pointsByTime[point->time] = point.get();
  pointsByTick.push_back({tick, point.get(), accumulated, TickLength(*point)});
  beatmap.timingPoints.push_back(std::move(point));
}

std::int32_t KshConversion::TicksToMs(std::uint32_t tick) const {
  // Ticks only grow during the walk, so pointsByTick is in tick order; the first point is at 0.
  auto point = pointsByTick.end() - 1;
  if (tick < point->tick) {
    point = std::upper_bound(pointsByTick.begin(), pointsByTick.end(), tick,
                             [](std::uint32_t t, const TickPoint& p) { return t < p.tick; }) -
            1;
  }
  double time = point->accumulated;
  if (tick != point->tick)
    time = point->tickLength * static_cast<double>(tick - point->tick) + time;
  return RoundToInt32(time);
}

bool KshConversion::FirstTempoUsable() const {
  return IsUsableBeatDuration(pointsByTick.front().point->beatDuration);
}

TimingPoint& KshConversion::PointAtCurrentTime() {
  if (pointsByTime.count(currentTime) != 0) return *currentPoint;
  auto point = std::make_unique<TimingPoint>(*currentPoint);
  point->time = currentTime;
  AddTimingPoint(std::move(point), currentTick);
  return *currentPoint;
}

inline void KshConversion::CountLineOfHolds(unsigned goesOn) {
  // Without a branch per lane, which the bytes of a chart would keep mispredicting.
  holdLines[0] += goesOn & 1;
  holdLines[1] += (goesOn >> 1) & 1;
  holdLines[2] += (goesOn >> 2) & 1;
  holdLines[3] += (goesOn >> 3) & 1;
  holdLines[4] += (goesOn >> 4) & 1;
  holdLines[5] += (goesOn >> 5) & 1;
}

inline void KshConversion::ForgetParameterOfIdleFxLanes(unsigned idle) {
  if ((idle >> 4) & 1) fxLanes[0].laneParams[0] = -1;
  if ((idle >> 5) & 1) fxLanes[1].laneParams[0] = -1;
}

inline bool KshConversion::MoveOnQuietLine(const KShootLine& line, bool isLastLine) {
  if (line.optionCount != 0 || isLastLine) return false;
  for (std::size_t laser = 0; laser < 2; ++laser) {
    const char character = line.lasers[laser];
    if (character != ':' && (character != '-' || laserStates[laser])) return false;
  }
  // As in ConvertLine; without options no FX lane's effect changed in this line.
  const unsigned empty = ZeroCharacterLanes(line);
  const unsigned idle = empty & ~openLanes & AllLanes;
  const unsigned goesOn = holdLanes & ~empty & AllLanes;
  if ((idle | goesOn) != AllLanes) return false;
  // Most quiet lines hold no hold at all.
  if (goesOn != 0) CountLineOfHolds(goesOn);
  ForgetParameterOfIdleFxLanes(idle);
  // The line's time was not needed.
  currentTimeKnown = false;
  currentTickMsKnown = false;
  lastLineTimeKnown = false;
  lastLineTick = currentTick;
  return true;
}

bool KshConversion::ConvertBody() {
  const std::size_t measureCount = map.measures.size();
  bool firstTempoUsable = false;
  // The tick step of the lines, for the time signature and line count it was worked out for
  // (none yet: a measure always has lines, so 0 never matches).
  std::uint8_t stepNumerator = 0, stepDenominator = 0;
  std::size_t stepLines = 0;
  std::uint32_t step = 0;
  for (std::size_t m = 0; m < measureCount; ++m) {
    const KShootMeasure& measure = map.measures[m];
    const std::vector<KShootLine>& lines = measure.lines;
    // An empty measure ends the chart: nothing after it is converted.
    if (lines.empty()) break;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      // Only a tempo option sets a tempo in the walk, and only a usable one: once the first
      // point's tempo is usable, it stays so.
      if (currentTick > 0 && !firstTempoUsable && !(firstTempoUsable = FirstTempoUsable())) {
        Logf("[KSH]Chart has no usable tempo before %d:%d", LogSeverity::Warning,
             static_cast<int>(m), static_cast<int>(l));
        return false;
      }
      const bool isLastLine = m + 1 == measureCount && l + 1 == lines.size();
      const bool added = !MoveOnQuietLine(lines[l], isLastLine) &&
                         ConvertLine(measure, lines[l], m, l, isLastLine);
      // The estimate only changes with what a line adds, so a line that added nothing leaves it
      // where the check after the line before found it (the first line is always checked).
      if ((added || (m == 0 && l == 0)) && OverMemoryBudget()) {
        Logf(
            "[KSH]Chart is too dense at %d:%d: its objects would need more memory than a chart "
            "of its size can",
            LogSeverity::Warning, static_cast<int>(m), static_cast<int>(l));
        return false;
      }

      // The step depends only on the time signature and the measure's line count: its two
      // divisions, which the next line's times wait for, are done again only when one changed.
      // Only a measure's first line and a line's options can change them.
      if ((l == 0 || lines[l].optionCount != 0) &&
          (currentPoint->numerator != stepNumerator ||
           currentPoint->denominator != stepDenominator || lines.size() != stepLines)) {
        stepNumerator = currentPoint->numerator;
        stepDenominator = currentPoint->denominator;
        stepLines = lines.size();
        const std::int32_t measureTicks =
            stepNumerator * static_cast<std::int32_t>(TicksPerBeat) * 4 / stepDenominator;
        step = static_cast<std::uint32_t>(measureTicks) / static_cast<std::uint32_t>(stepLines);
      }
      // Ticks are stored as int32 in laser segments; a chart that long is damaged.
      if (static_cast<std::uint64_t>(currentTick) + step > INT32_MAX) {
        Logf("[KSH]Chart is too long at %d:%d", LogSeverity::Warning, static_cast<int>(m),
             static_cast<int>(l));
        return false;
      }
      currentTick += step;
    }
  }
  if (!FirstTempoUsable()) {
    Log("[KSH]Chart has no usable tempo", LogSeverity::Warning);
    return false;
  }
  Close();
  return true;
}

std::int32_t KshConversion::CurrentTime() {
  if (!currentTimeKnown) {
    currentTime = TicksToMs(currentTick);
    currentTimeKnown = true;
  }
  return currentTime;
}

std::int32_t KshConversion::CurrentTickMs() {
  if (!currentTickMsKnown) {
    currentTickMs = TicksToMs(currentTick);
    currentTickMsKnown = true;
  }
  return currentTickMs;
}

bool KshConversion::ConvertLine(const KShootMeasure& measure, const KShootLine& line,
                                std::size_t measureIndex, std::size_t lineIndex, bool isLastLine) {
  for (FxLane& lane : fxLanes) {
    lane.effectChanged = false;
    lane.lineHasSample = false;
    lane.lineSampleIndex = 0;
    lane.lineSampleVolume = 1.0f;
  }
  manualTiltInLine = false;

  const std::span<const KShootOption> options = measure.OptionsOf(line);
  // Options read currentTime directly; holds and segments take their times from their ticks.
  currentTimeKnown = false;
  bool worked = !options.empty();
  if (worked) CurrentTime();
  for (std::size_t i = 0; i < options.size(); ++i) {
    // Short texts, kept in place (no allocation) by std::string.
    const std::string key(measure.KeyOf(options[i]));
    const std::string value(measure.ValueOf(options[i]));
    HandleOption(key, value, static_cast<std::uint32_t>(i), measureIndex, lineIndex);
  }
  currentTickMsKnown = false;

  // Most lanes of most lines are empty with nothing open on them, which changes nothing but an FX
  // lane's parameter, or go on with an open hold, which only counts the line; most laser bytes
  // leave their laser as it is: those cost no call, and add nothing.
  // The lanes are sorted by bit masks rather than by a branch each, which the bytes of a chart
  // would keep mispredicting.
  const std::array<char, 6> characters{line.buttons[0], line.buttons[1], line.buttons[2],
                                       line.buttons[3], line.fx[0],      line.fx[1]};
  const unsigned empty = ZeroCharacterLanes(line);
  // Empty with nothing open: only an FX lane's parameter changes.
  const unsigned idle = empty & ~openLanes & AllLanes;
  // A hold that goes on only counts the line (what ConvertButton does for it), unless the chart
  // ends here or its FX lane's effect changed after it lasted a line.
  unsigned goesOn = isLastLine ? 0 : holdLanes & ~empty & AllLanes;
  for (unsigned fx = 0; fx < 2; ++fx) {
    if (fxLanes[fx].effectChanged && holdLines[4 + fx] > 0) goesOn &= ~(1u << (4 + fx));
  }
  CountLineOfHolds(goesOn);
  ForgetParameterOfIdleFxLanes(idle);
  // The rest, lane by lane from the left as before.
  for (unsigned rest = AllLanes & ~idle & ~goesOn; rest != 0; rest &= rest - 1) {
    const auto lane = static_cast<std::size_t>(std::countr_zero(rest));
    ConvertButton(lane, characters[lane], isLastLine);
    worked = true;
  }
  for (std::size_t laser = 0; laser < 2; ++laser) {
    const char character = line.lasers[laser];
    if (character == ':' || (character == '-' && !laserStates[laser])) continue;
    ConvertLaser(laser, character, measure.LaserExtraOf(line));
    worked = true;
  }

  lastLineTimeKnown = currentTimeKnown;
  if (currentTimeKnown) {
    lastLineTime = currentTime;
  } else {
    lastLineTick = currentTick;
  }
  return worked;
}

void KshConversion::HandleOption(const std::string& key, const std::string& value,
                                 std::uint32_t order, std::size_t measureIndex,
                                 std::size_t lineIndex) {
  const int measure = static_cast<int>(measureIndex);
  const int line = static_cast<int>(lineIndex);

  if (key == "beat") {
    std::string numeratorText, denominatorText;
    TextUtil::Split(value, "/", &numeratorText, &denominatorText);
    const auto numerator = static_cast<std::uint8_t>(KshTextToInt(numeratorText));
    const auto denominator = static_cast<std::uint8_t>(KshTextToInt(denominatorText));
    // A zero would divide the tick step by zero or stop the chart from ever moving on.
    if (numerator == 0 || denominator == 0) {
      Logf("[KSH]Invalid time signature at %d:%d: %s", LogSeverity::Warning, measure, line, value);
      return;
    }
    TimingPoint& point = PointAtCurrentTime();
    point.numerator = numerator;
    point.denominator = denominator;
  } else if (key == "t") {
    const double beatDuration = 60000.0 / KshTextToDouble(value);
    if (!IsUsableBeatDuration(beatDuration)) {
      Logf("[KSH]Invalid tempo at %d:%d: %s", LogSeverity::Warning, measure, line, value);
      return;
    }
    PointAtCurrentTime().beatDuration = beatDuration;
    pointsByTick.back().tickLength = TickLength(*currentPoint);
  } else if (key == "tickrate_offset") {
    PointAtCurrentTime().tickrateOffset = static_cast<std::int8_t>(KshTextToInt(value));
  } else if (key == "laserrange_l") {
    laserRange[0] = 2.0f;
  } else if (key == "laserrange_r") {
    laserRange[1] = 2.0f;
  } else if (key == "fx-l" || key == "fx-r") {
    FxLane& lane = fxLanes[key == "fx-l" ? 0 : 1];
    lane.laneEffect = ParseEffectName(value, fxNames, lane.laneParams);
    lane.effectChanged = true;
  } else if (key == "fx-l_param1" || key == "fx-r_param1") {
    FxLane& lane = fxLanes[key == "fx-l_param1" ? 0 : 1];
    lane.laneParams[0] = static_cast<std::int16_t>(KshTextToInt(value));
    lane.effectChanged = true;
  } else if (key == "filtertype") {
    AddFilterTypeEvent(value, order);
  } else if (key == "pfiltergain" || key == "chokkakuvol") {
    AddFilterGainEvent(value, order);
  } else if (key == "zoom_bottom") {
    AddZoomPoint(value, 0);
  } else if (key == "zoom_top") {
    AddZoomPoint(value, 1);
  } else if (key == "zoom_side") {
    AddZoomPoint(value, 2);
  } else if (key == "lane_toggle") {
    AddLaneToggle(value);
  } else if (key == "center_split") {
    AddZoomPoint(value, 4);
  } else if (key == "tilt") {
    AddTilt(value, order);
  } else if (key == "fx-r_se") {
    SetChipSample(fxLanes[1], value);
  } else if (key == "fx-l_se") {
    SetChipSample(fxLanes[0], value);
  } else if (key == "stop") {
    AddStop(value);
  } else {
    Logf("[KSH]Unkown map parameter at %d:%d: %s", LogSeverity::Warning, measure, line, key);
  }
}

void KshConversion::SetChipSample(FxLane& lane, const std::string& value) {
  lane.lineHasSample = true;
  std::string name = value, volume;
  if (TextUtil::Split(value, ";", &name, &volume))
    lane.lineSampleVolume = static_cast<float>(KshTextToInt(volume)) / 100.0f;
  std::vector<std::string>& paths = beatmap.samplePaths;
  auto found = std::find(paths.begin(), paths.end(), name);
  if (found == paths.end()) found = paths.insert(paths.end(), name);
  lane.lineSampleIndex = static_cast<std::uint8_t>(found - paths.begin());
}

void KshConversion::AddStop(const std::string& value) {
  // The value counts 192nds of four beats.
  const float measures = static_cast<float>(KshTextToInt(value)) / 192.0f;
  auto stop = std::make_unique<ChartStop>();
  stop->time = currentTime;
  stop->duration =
      SaturateTime(std::trunc(static_cast<double>(measures) * currentPoint->beatDuration * 4.0));
  beatmap.chartStops.push_back(std::move(stop));
}

void KshConversion::ConvertButton(std::size_t lane, char character, bool isLastLine) {
  HoldObject* lastHold = nullptr;
  std::optional<ButtonState>& state = buttonStates[lane];
  // An FX hold is cut where its lane's effect changes; the rest continues as a linked hold.
  if (lane >= 4 && state && state->isHold && holdLines[lane] > 0 && fxLanes[lane - 4].effectChanged)
    FinishButton(lane, &lastHold);

  if (character == '0') {
    if (state) FinishButton(lane, &lastHold);
    if (lane >= 4) fxLanes[lane - 4].laneParams[0] = -1;
  } else if (!state) {
    OpenButton(lane, character, lastHold);
  } else if (state->isHold) {
    ++holdLines[lane];
  } else {
    FinishButton(lane, &lastHold);
    OpenButton(lane, character, nullptr);
  }

  if (isLastLine && state) FinishButton(lane, &lastHold);
}

void KshConversion::OpenButton(std::size_t lane, char character, HoldObject* prev) {
  // emplace(ButtonState{}), not emplace(): clang judges the nested state types not default
  // constructible inside the class that holds them in optionals.
  ButtonState& state = buttonStates[lane].emplace(ButtonState{});
  state.startTick = static_cast<std::int32_t>(currentTick);
  state.prev = prev;
  holdLines[lane] = 0;
  openLanes |= 1u << lane;
  if (lane < 4) {
    state.isHold = character != '1';
    if (state.isHold) holdLanes |= 1u << lane;
    return;
  }

  const FxLane& fx = fxLanes[lane - 4];
  const bool unset = fx.laneParams[0] == -1;
  state.isHold = character != '2';
  if (state.isHold) holdLanes |= 1u << lane;
  auto effect = [&state](EffectType type, std::int16_t first) {
    state.effectType = type;
    state.effectParams[0] = first;
  };
  switch (character) {
    case '2':
      state.sampleIndex = fx.lineSampleIndex;
      state.hasSample = fx.lineHasSample;
      state.sampleVolume = fx.lineSampleVolume;
      break;
    case 'A':
      state.effectType = EffectType::TapeStop;
      if (unset) {
        state.effectParams[0] = 50;
      } else {
        state.effectParams = fx.laneParams;
      }
      break;
    case 'B':
      effect(EffectType::Bitcrush, unset ? 5 : fx.laneParams[0]);
      break;
    case 'D':
      effect(EffectType::SideChain, 0);
      break;
    case 'F':
      effect(EffectType::Flanger, 5000);
      break;
    case 'G':
    case 'H':
    case 'I':
    case 'J':
    case 'K':
    case 'L': {
      static constexpr std::int16_t gates[] = {4, 8, 16, 32, 12, 24};
      effect(EffectType::Gate, gates[character - 'G']);
      break;
    }
    case 'Q':
      effect(EffectType::Phaser, 0);
      break;
    case 'S':
    case 'T':
    case 'U':
    case 'V':
    case 'W': {
      static constexpr std::int16_t retriggers[] = {8, 16, 32, 12, 24};
      effect(EffectType::Retrigger, retriggers[character - 'S']);
      break;
    }
    case 'X':
      effect(EffectType::Wobble, 12);
      break;
    default:
      state.effectType = fx.laneEffect;
      if (unset) {
        state.effectParams = {DefaultFxParameter(fx.laneEffect), 0};
      } else {
        state.effectParams = fx.laneParams;
      }
      break;
  }
}

void KshConversion::FinishButton(std::size_t lane, HoldObject** lastHold) {
  ButtonState& state = *buttonStates[lane];
  const std::int32_t time = TicksToMs(static_cast<std::uint32_t>(state.startTick));
  if (state.isHold && holdLines[lane] > 0) {
    HoldObject& hold = beatmap.AddObject<HoldObject>();
    hold.time = time;
    hold.index = static_cast<std::uint8_t>(lane);
    hold.duration = Saturate(static_cast<std::int64_t>(CurrentTickMs()) - time);
    hold.effectType = state.effectType;
    hold.effectParams = state.effectParams;
    hold.prev = state.prev;
    if (state.prev != nullptr) state.prev->next = &hold;
    *lastHold = &hold;
  } else {
    // A chip, or a hold that did not outlast its first line.
    ButtonObject& chip = beatmap.AddObject<ButtonObject>();
    chip.time = time;
    chip.index = static_cast<std::uint8_t>(lane);
    chip.hasSample = state.hasSample;
    chip.sampleIndex = state.sampleIndex;
    chip.sampleVolume = state.sampleVolume;
  }
  buttonStates[lane].reset();
  openLanes &= ~(1u << lane);
  holdLanes &= ~(1u << lane);
}

void KshConversion::ConvertLaser(std::size_t laser, char character, std::string_view laserExtra) {
  std::optional<LaserState>& state = laserStates[laser];
  if (character == '-') {
    if (state) {
      state.reset();
      laserRange[laser] = 1.0f;
    }
    return;
  }
  if (character == ':') return;

  const float position = LaserPosition(character);
  LaserObject* segment = state ? MakeSegment(laser, *state, position) : nullptr;
  LaserState& next = state.emplace(LaserState{});
  next.startTick = segment != nullptr && segment->IsInstant()
                       ? segment->tick
                       : static_cast<std::int32_t>(currentTick);
  next.pointTick = static_cast<std::int32_t>(currentTick);
  next.startPos = position;
  next.prevSegment = segment;
  ParseSpinMark(laserExtra, next.spinIsSwing, next.spinChar, next.spinValues);
  lastPointTime[laser] = CurrentTime();
}

LaserObject* KshConversion::MakeSegment(std::size_t laser, const LaserState& state,
                                        float position) {
  // The connector of two slams, when there is one, comes after the segment in the list. The
  // segment is then a slam and the connector is not, so the final sort never takes them for
  // equals and orders them whatever their places in the list.
  LaserObject& segment = beatmap.AddObject<LaserObject>();
  segment.time = TicksToMs(static_cast<std::uint32_t>(state.startTick));
  segment.tick = state.startTick;
  segment.duration = Saturate(static_cast<std::int64_t>(CurrentTickMs()) - segment.time);
  segment.index = static_cast<std::uint8_t>(laser);
  segment.points = {state.startPos, position};
  if (laserRange[laser] > 1.0f) segment.flags |= LaserObject::Extended;

  // Within an eighth of a beat a change of position is a slam, not a slope.
  const bool slam = static_cast<std::int64_t>(currentTick) - state.pointTick <=
                        static_cast<std::int64_t>(TicksPerBeat / 8) &&
                    position != state.startPos;
  if (slam) {
    segment.flags |= LaserObject::Instant;
    segment.time = TicksToMs(static_cast<std::uint32_t>(state.pointTick));
    segment.tick = state.pointTick;
    if (state.spinChar != 0) {
      segment.spinValues = state.spinValues;
      const char c = state.spinChar;
      if (state.spinIsSwing) {
        segment.spinType = 3;
      } else if (c == '(' || c == ')') {
        segment.spinType = 1;
      } else if (c == '<' || c == '>') {
        segment.spinType = 2;
      }
      if (c == '(' || c == '<') {
        segment.spinDirection = -1.0f;
      } else if (c == ')' || c == '>') {
        segment.spinDirection = 1.0f;
      }
    }
  }

  LaserObject* previous = state.prevSegment;
  if (previous != nullptr) {
    segment.prev = previous;
    previous->duration = Saturate(static_cast<std::int64_t>(segment.time) - previous->time);
    previous->next = &segment;
  }

  // Two slams in a row: a flat connector holds the laser between them.
  if (slam && previous != nullptr && previous->IsInstant()) {
    LaserObject& connector = beatmap.AddObject<LaserObject>();
    connector.flags = previous->flags & ~LaserObject::Instant;
    connector.points = {segment.points[0], segment.points[0]};
    connector.time = previous->time;
    connector.duration = Saturate(static_cast<std::int64_t>(lastPointTime[laser]) - previous->time);
    connector.index = static_cast<std::uint8_t>(laser);
    segment.time = lastPointTime[laser];
    previous->next = &connector;
    connector.prev = previous;
    connector.next = &segment;
    segment.prev = &connector;
  }
  return &segment;
}

void KshConversion::Close() {
  AddLeadingZoomPoints();
  EventObject& end = beatmap.AddObject<EventObject>();
  end.key = EventKey::ChartEnd;
  const std::int32_t lastTime = lastLineTimeKnown ? lastLineTime : TicksToMs(lastLineTick);
  end.time = Saturate(static_cast<std::int64_t>(lastTime) + 2000);
  end.order = 0;

  // An object is appended when it ends (a chip on the line after its own), and only has to move
  // back past objects appended while it was open; each of those met at most the few objects open
  // at its time (a lane or laser holds one), so the list is nearly in order. Most pairs differ in
  // time, which decides them before the rest of the key is looked at.
  StableSortNearlySorted(beatmap.objects, [](const ChartObject* a, const ChartObject* b) {
    if (a->time != b->time) return a->time < b->time;
    return SortKey(*a) < SortKey(*b);
  });
}
