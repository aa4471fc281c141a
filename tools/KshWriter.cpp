/*
 * Builds a chart's text line by line from a plan and a stream of random draws. Write() puts the
 * header first, then the planned measures and a closing one that ends open holds and lasers;
 * NoteLine() asks the lane functions for one character per lane. Lanes keep their state between
 * lines and measures, so a note can cross a bar line. Options queued meanwhile wait in one buffer
 * for the next note line. Adding, dropping or reordering a draw shifts the stream and changes the
 * rest of the chart.
 */
#include "tools/KshWriter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tools/SeededRandom.h"

namespace {

constexpr int kLaserPositions = 50;  // control points run from 0 to 50

// "0" to "9", "A" to "Z", "a" to "o" for 0 to 50.
char LaserPointChar(int position) {
  if (position < 10) return static_cast<char>('0' + position);
  if (position < 36) return static_cast<char>('A' + position - 10);
  return static_cast<char>('a' + position - 36);
}

const std::vector<std::string> kFxEffects = {
    "Retrigger;8", "Retrigger;16", "Gate;16",     "Gate;8",        "Flanger",   "BitCrusher;10",
    "Echo;4;60",   "Wobble;12",    "TapeStop;50", "PitchShift;12", "SideChain", "Phaser"};
// FX hold characters that carry their effect themselves (retrigger, gate, bitcrush, flanger,
// phaser, wobble).
const std::vector<char> kFxEffectHoldChars = {'S', 'T', 'G', 'I', 'B', 'F', 'Q', 'X'};
const std::vector<std::string> kLaserFilters = {"hpf1", "lpf1", "peak", "bitc"};
const std::vector<std::string> kTilts = {"normal", "bigger", "biggest", "keep_bigger",
                                         "zero",   "2",      "-1"};
const std::vector<std::string> kSpins = {"@(192", "@)192", "@<96", "@>96"};
// 4/4 measure resolutions, weighted as charts use them: 16 and 32 most, 192 where lasers are dense.
const std::vector<int> kCommonLines = {16, 16, 16, 32, 32, 32, 32, 32, 48, 64, 64, 192};
const std::vector<int> kThreeFourLines = {12, 24, 24, 48};

const char kCustomFxName[] = "RetriggerEx";
const char kCustomFilterName[] = "SweepLpf";

// A hold counts down on grid steps only. Drawn as 2, it writes its starting step, drops to 1 on
// the next step and still writes, then reaches 0 and writes '0': two steps long.
struct ButtonLane {
  int holdSteps = 0;  // grid steps left of the open hold; 0 when none
  char holdChar = '2';
};

// position keeps the last control point written, and pointsLeft counts the points still to come
// after the opening one. slamTo is -1 when no slam is pending, because 0 is a real target.
struct LaserLane {
  bool active = false;
  int position = 0;
  int pointsLeft = 0;
  int stepsSincePoint = 0;
  int slamTo = -1;   // a slam to this position comes on the next line
  int cooldown = 0;  // grid steps before the laser may start again
};

class KshChartWriter {
 public:
  KshChartWriter(const KshChartPlan& plan, SeededRandom& random) : plan(plan), random(random) {
    // Odds per idle lane and sixteenth-note step, rising with the level: a chip has 0.056 at level
    // 1 and 0.17 at level 20, a laser start 0.0165 and 0.045.
    chipChance = 0.05 + plan.level * 0.006;
    laserStartChance = 0.015 + plan.level * 0.0015;
  }

  std::string Write();

 private:
  void Header();
  void Measure(int index, bool closing);
  void NoteLine(int line, int lines, int stepLines, bool closing);
  char ButtonChar(ButtonLane& lane, bool onStep, bool closing);
  char FxChar(int side, bool onStep, bool closing);
  char LaserChar(int side, bool onStep, bool canSlam, bool closing, std::string& spin);
  // After its last point a laser rests a few steps, so that the next line reads "-" and the next
  // laser does not continue this one.
  void EndLaser(LaserLane& laser) {
    laser.active = false;
    laser.cooldown = random.Between(4, 16);
  }
  void Option(const std::string& key, const std::string& value) {
    options += key + "=" + value + "\r\n";
  }
  void Emit(const std::string& line) {
    text += line;
    text += "\r\n";
  }

  const KshChartPlan& plan;
  SeededRandom& random;
  std::string text;
  std::string options;  // option lines waiting for the next note line
  double chipChance = 0;
  double laserStartChance = 0;
  int peakTempo = 0;
  bool customEffects = false;
  int numerator = 4;
  int threeFourLeft = 0;
  ButtonLane buttons[4];
  ButtonLane fx[2];
  LaserLane lasers[2];
};

std::string KshChartWriter::Write() {
  text.reserve(static_cast<std::size_t>(plan.measures) * 700);
  customEffects = random.Chance(0.3);
  // A peak at or below the tempo, such as the default 0, becomes the tempo itself, so later
  // comparisons see a single tempo: 150 with 0 gives t=150, 150 with 180 gives t=150-180.
  peakTempo = std::max(plan.peakTempo, plan.tempo);
  if (plan.byteOrderMark) text += "\xEF\xBB\xBF";
  Header();
  for (int m = 0; m < plan.measures; ++m) Measure(m, false);
  Measure(plan.measures, true);
  if (customEffects) {
    Emit(std::string("#define_fx ") + kCustomFxName + " type=Retrigger;waveLength=1/8;rate=60%");
    Emit(std::string("#define_filter ") + kCustomFilterName + " type=LPF;mix=0%>100%");
  }
  return std::move(text);
}

void KshChartWriter::Header() {
  const int offset = random.Between(0, 2000);
  Emit("title=" + plan.title);
  Emit("artist=" + plan.artist);
  Emit("effect=" + plan.effector);
  Emit("jacket=jacket.png");
  Emit("illustrator=" + plan.illustrator);
  Emit("difficulty=" + plan.difficulty);
  Emit("level=" + std::to_string(plan.level));
  Emit("t=" + std::to_string(plan.tempo) +
       (peakTempo != plan.tempo ? "-" + std::to_string(peakTempo) : std::string()));
  Emit("m=song.ogg");
  Emit("mvol=" + std::to_string(random.Between(50, 100)));
  Emit("o=" + std::to_string(offset));
  Emit("bg=desert");
  Emit("layer=arrow");
  Emit("po=" + std::to_string(random.Between(20, 60) * 1000));
  Emit("plength=15000");
  Emit("pfiltergain=50");
  Emit("filtertype=peak");
  Emit("chokkakuautovol=0");
  Emit("chokkakuvol=50");
  Emit("ver=167");
  Emit("--");
}

void KshChartWriter::Measure(int index, bool closing) {
  if (index == 0) {
    Option("beat", "4/4");
    Option("t", std::to_string(plan.tempo));
  } else if (!closing) {
    // The count includes the measure that switched: drawn as 1, it reaches 0 at the next measure,
    // which returns to 4/4. That measure cannot start a new 3/4 run, since the branches exclude
    // each other.
    if (threeFourLeft > 0 && --threeFourLeft == 0) {
      numerator = 4;
      Option("beat", "4/4");
    } else if (numerator == 4 && random.Chance(0.02)) {
      numerator = 3;
      threeFourLeft = random.Between(1, 3);
      Option("beat", "3/4");
    }
    if (peakTempo != plan.tempo && random.Chance(0.05))
      Option("t", std::to_string(random.Chance(0.5) ? plan.tempo : peakTempo));
    if (random.Chance(0.1)) {
      switch (random.Between(0, 3)) {
        case 0:
          Option("zoom_top", std::to_string(random.Between(-100, 100)));
          break;
        case 1:
          Option("zoom_bottom", std::to_string(random.Between(-100, 100)));
          break;
        case 2:
          Option("zoom_side", std::to_string(random.Between(-50, 50)));
          break;
        default:
          Option("tilt", random.Pick(kTilts));
          break;
      }
    }
    if (random.Chance(0.01)) Option("stop", std::to_string(24 << random.Between(0, 2)));
  }
  const int lines = closing ? 16 : random.Pick(numerator == 4 ? kCommonLines : kThreeFourLines);
  // Exact for the listed resolutions: 192 lines in 4/4 give 12, 12 lines in 3/4 give 1. A new
  // resolution must be a multiple of 16 or 12 to match; a smaller one would give 0 and break the
  // modulo in NoteLine().
  const int stepLines = lines / (numerator * 4);  // lines per sixteenth note
  for (int line = 0; line < lines; ++line) NoteLine(line, lines, stepLines, closing);
  Emit("--");
}

void KshChartWriter::NoteLine(int line, int lines, int stepLines, bool closing) {
  const bool onStep = line % stepLines == 0;
  std::string note(10, '0');
  for (int lane = 0; lane < 4; ++lane) note[lane] = ButtonChar(buttons[lane], onStep, closing);
  note[4] = '|';
  for (int side = 0; side < 2; ++side) note[5 + side] = FxChar(side, onStep, closing);
  note[7] = '|';
  // Two control points 30 ticks or less apart make a slam: only measures of 32 lines or more
  // place lines that close together.
  const bool canSlam = lines >= 32 && line + 1 < lines;
  std::string spin;
  for (int side = 0; side < 2; ++side)
    note[8 + side] = LaserChar(side, onStep, canSlam, closing, spin);
  // Flushed after the lanes have run, because a hold or laser starting on this line has just
  // queued its effect or filter, which must stand before the line.
  text += options;
  options.clear();
  Emit(note + spin);
}

char KshChartWriter::ButtonChar(ButtonLane& lane, bool onStep, bool closing) {
  if (lane.holdSteps > 0) {
    // A hold ends at the start of the first line that does not continue it.
    if (closing || (onStep && --lane.holdSteps == 0)) {
      lane.holdSteps = 0;
      return '0';
    }
    return '2';
  }
  if (closing || !onStep) return '0';
  if (random.Chance(chipChance)) return '1';
  if (random.Chance(chipChance / 6)) {
    lane.holdSteps = random.Between(2, 12);
    return '2';
  }
  return '0';
}

char KshChartWriter::FxChar(int side, bool onStep, bool closing) {
  ButtonLane& lane = fx[side];
  if (lane.holdSteps > 0) {
    if (closing || (onStep && --lane.holdSteps == 0)) {
      lane.holdSteps = 0;
      return '0';
    }
    return lane.holdChar;
  }
  if (closing || !onStep) return '0';
  // FX swap the button digits: '2' is a chip, '1' a plain hold.
  if (random.Chance(chipChance / 4)) return '2';
  if (!random.Chance(chipChance / 10)) return '0';
  lane.holdSteps = random.Between(4, 24);
  lane.holdChar = '1';
  // Of the holds, 20% carry the effect in their character, 40% (half of the rest) name one in an
  // option, and the other 40% have none.
  if (random.Chance(0.2)) {
    lane.holdChar = random.Pick(kFxEffectHoldChars);
  } else if (random.Chance(0.5)) {
    const bool custom = customEffects && random.Chance(0.3);
    Option(side == 0 ? "fx-l" : "fx-r", custom ? kCustomFxName : random.Pick(kFxEffects));
  }
  return lane.holdChar;
}

char KshChartWriter::LaserChar(int side, bool onStep, bool canSlam, bool closing,
                               std::string& spin) {
  LaserLane& laser = lasers[side];
  // Comes before the step and closing tests because the jump must land on the very next line, on
  // the grid or not. The landing uses up no point; if the point before it was the last, the laser
  // ends here.
  if (laser.slamTo >= 0) {
    laser.position = laser.slamTo;
    laser.slamTo = -1;
    laser.stepsSincePoint = 0;
    if (laser.pointsLeft <= 0) EndLaser(laser);
    return LaserPointChar(laser.position);
  }
  if (laser.active) {
    if (closing) {
      laser.active = false;
      return '-';
    }
    if (!onStep) return ':';
    ++laser.stepsSincePoint;
    // Points lie 2 to 16 steps apart: below 2 no draw is made, from 2 to 15 each step has a 30%
    // chance, and at 16 the point is forced.
    if (laser.stepsSincePoint < 2 || (laser.stepsSincePoint < 16 && !random.Chance(0.3)))
      return ':';
    --laser.pointsLeft;
    laser.stepsSincePoint = 0;
    // The target lies in the other half, at least 5 away: from 24 the nearest is 30, from 25 it is
    // 20.
    if (canSlam && random.Chance(0.25)) {
      // This point holds the laser where it is; the next line jumps across.
      laser.slamTo = laser.position < kLaserPositions / 2 ? random.Between(30, kLaserPositions)
                                                          : random.Between(0, 20);
      if (spin.empty() && random.Chance(0.15)) spin = random.Pick(kSpins);
      return LaserPointChar(laser.position);
    }
    // Lasers sweep: the next point lies a short way off, mostly away from the nearer edge.
    const int sweep = random.Between(5, 25);
    // The chance of moving down is the position over 50: 0.2 at 10, none at 0 and certain at 50,
    // so a laser at an edge moves inward. Overshoot is clamped: 45 plus 20 gives 50.
    laser.position = laser.position + (random.Chance(laser.position / 50.0) ? -sweep : sweep);
    laser.position = std::clamp(laser.position, 0, kLaserPositions);
    if (laser.pointsLeft <= 0) EndLaser(laser);
    return LaserPointChar(laser.position);
  }
  if (closing || !onStep) return '-';
  // Counted on steps, so a cooldown of 4 writes '-' for four steps and a start is first possible
  // on the fifth.
  if (laser.cooldown > 0) {
    --laser.cooldown;
    return '-';
  }
  if (!random.Chance(laserStartChance)) return '-';
  laser.active = true;
  laser.pointsLeft = random.Between(2, 8);
  laser.stepsSincePoint = 0;
  laser.position =
      random.Chance(0.7) ? (side == 0 ? 0 : kLaserPositions) : random.Between(0, kLaserPositions);
  if (random.Chance(0.1)) Option(side == 0 ? "laserrange_l" : "laserrange_r", "2x");
  if (random.Chance(0.2)) {
    const bool custom = customEffects && random.Chance(0.3);
    Option("filtertype", custom ? kCustomFilterName : random.Pick(kLaserFilters));
  }
  if (random.Chance(0.1)) Option("pfiltergain", std::to_string(random.Between(20, 100)));
  return LaserPointChar(laser.position);
}

}  // namespace

// Each call starts with fresh lanes, so only the advanced random stream carries over to the next
// chart.
std::string WriteKshChart(const KshChartPlan& plan, SeededRandom& random) {
  return KshChartWriter(plan, random).Write();
}
