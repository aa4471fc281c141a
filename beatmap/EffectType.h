// The vocabulary of audio effects: the EffectType enumeration with its name table, and
// EffectNameTable, the names that charts use for effects plus the names a chart defines itself.
// EffectTypeNames() and BuiltInEffectNames() are process-wide, built once on first use (safe
// from any thread) and read-only afterwards; an EffectNameTable of one's own belongs to one
// chart conversion and to one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "shared/EnumNameTable.h"

// 32 bits wherever it is held in memory. Values from UserDefined0 up stand for effects that a
// chart defines; a chart may define more than ten, and they go on past UserDefined9.
enum class EffectType : std::uint32_t {
  None = 0,
  Retrigger,
  Flanger,
  Phaser,
  Gate,
  TapeStop,
  Bitcrush,
  Wobble,
  SideChain,
  Echo,
  Panning,
  PitchShift,
  LowPassFilter,
  HighPassFilter,
  PeakingFilter,
  SwitchAudio,
  UserDefined0 = 0x40,
  UserDefined1,
  UserDefined2,
  UserDefined3,
  UserDefined4,
  UserDefined5,
  UserDefined6,
  UserDefined7,
  UserDefined8,
  UserDefined9,
};

// Names and values of every EffectType enumerator ("Bitcrush", "LowPassFilter", ...).
const EnumNameTable& EffectTypeNames();

// The effect names used in chart text, which differ from the enumerator names in places
// ("BitCrusher", "LPF", "HPF", "PEAK"). Lookups are exact and byte-wise.
class EffectNameTable {
 public:
  static constexpr std::uint16_t FirstUserType = 0x40;

  // Holds the built-in chart names, and nextUserType starts at FirstUserType.
  EffectNameTable();

  // The type of a name, or nullptr when the table does not know it.
  const EffectType* Find(const std::string& name) const;
  // The type of a name; a name not yet known is entered with nextUserType, which then moves on.
  EffectType Add(const std::string& name);

  std::uint16_t nextUserType = FirstUserType;
  std::map<std::string, EffectType> types;
};

// A process-wide table that holds the built-in chart names only.
const EffectNameTable& BuiltInEffectNames();
