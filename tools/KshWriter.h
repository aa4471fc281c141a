// KshWriter: writes a plausible KSH chart text (CR LF line ends) from a plan and a seeded random
// stream: a header, then measures of 16 to 192 note lines with chips, button and FX holds, FX
// effects, lasers with control points and slams, tempo and time-signature changes, camera options
// and an occasional stop, then the chart's own effect definitions. The same plan and stream give
// the same bytes. Only option keys that charts really use appear, so loading the text logs no
// warning.
#pragma once

#include <string>

class SeededRandom;

struct KshChartPlan {
  // Header texts as bytes in the file (a Shift-JIS title stays Shift-JIS here).
  std::string title;
  std::string artist;
  std::string effector;
  std::string illustrator;
  std::string difficulty;      // "light", "challenge", "extended" or "infinite"
  int level = 1;               // 1 to 20; sets the note density
  int tempo = 150;             // opening tempo, BPM
  int peakTempo = 0;           // above tempo: the chart switches between the two; else one tempo
  int measures = 90;           // measures of music, before the closing one
  bool byteOrderMark = false;  // starts with the UTF-8 byte order mark
};

std::string WriteKshChart(const KshChartPlan& plan, SeededRandom& random);
