/*
 * Keeps two vocabularies apart: the enumerator names, and the names used in charts, held in a map
 * that can grow. A table of one's own starts with the built-in names and gives new ones a value
 * through Add, while the shared table is const and serves lookups only.
 */
#include "beatmap/EffectType.h"

const EnumNameTable& EffectTypeNames() {
  // Repeats the enum's declaration as text, so a change to the enumerators or their values has to
  // be made here too.
  static const EnumNameTable names(
      "None = 0, Retrigger, Flanger, Phaser, Gate, TapeStop, Bitcrush, Wobble, SideChain, Echo, "
      "Panning, PitchShift, LowPassFilter, HighPassFilter, PeakingFilter, SwitchAudio, "
      "UserDefined0 = 0x40, UserDefined1, UserDefined2, UserDefined3, UserDefined4, UserDefined5, "
      "UserDefined6, UserDefined7, UserDefined8, UserDefined9,");
  return names;
}

EffectNameTable::EffectNameTable()
    : types{
          {"None", EffectType::None},           {"Retrigger", EffectType::Retrigger},
          {"Flanger", EffectType::Flanger},     {"Phaser", EffectType::Phaser},
          {"Gate", EffectType::Gate},           {"TapeStop", EffectType::TapeStop},
          {"BitCrusher", EffectType::Bitcrush}, {"Wobble", EffectType::Wobble},
          {"SideChain", EffectType::SideChain}, {"Echo", EffectType::Echo},
          {"Panning", EffectType::Panning},     {"PitchShift", EffectType::PitchShift},
          {"LPF", EffectType::LowPassFilter},   {"HPF", EffectType::HighPassFilter},
          {"PEAK", EffectType::PeakingFilter},  {"SwitchAudio", EffectType::SwitchAudio},
      } {}

const EffectType* EffectNameTable::Find(const std::string& name) const {
  auto found = types.find(name);
  return found == types.end() ? nullptr : &found->second;
}

EffectType EffectNameTable::Add(const std::string& name) {
  // emplace leaves an existing entry alone: two new names get 64 and 65, adding the first again
  // returns 64, and "LPF" returns LowPassFilter without using up a number.
  auto [entry, added] = types.emplace(name, static_cast<EffectType>(nextUserType));
  if (added) ++nextUserType;
  return entry->second;
}

const EffectNameTable& BuiltInEffectNames() {
  static const EffectNameTable names;
  return names;
}
