// The names and definitions side of the KSH conversion: chart-defined effects and filters, the
// chart header's metadata and the effect and filter names that options use. They read and write
// only the given tables and settings (an unknown name logs a Warning), so each can be tried on
// its own. KshEffects.cpp also defines the KshConversion members for the effect, camera and lane
// options, which are declared with their class.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "beatmap/Beatmap.h"
#include "beatmap/EffectType.h"
#include "beatmap/ksh/KShootMap.h"

// Gives every chart-defined FX and filter a type (the built-in value for a built-in name, the
// next user value otherwise) and stores its settings in customEffects / customFilters.
void RegisterCustomEffects(const KShootMap& map, EffectNameTable& fxNames,
                           EffectNameTable& filterNames, Beatmap& beatmap);
// Fills the chart's metadata from the header settings; unknown keys are ignored.
void ApplyHeader(const std::map<std::string, std::string>& header,
                 const EffectNameTable& filterNames, BeatmapSettings& settings);
// The effect named by an "fx-l"/"fx-r" value ("Name;p1;p2"). Both parameters are set to -1
// first; an unknown name logs a Warning and gives None.
EffectType ParseEffectName(const std::string& value, const EffectNameTable& fxNames,
                           std::array<std::int16_t, 2>& parameters);
// The laser filter named by value; an unknown name logs a Warning and gives None.
EffectType FilterTypeFromName(const std::string& value, const EffectNameTable& filterNames);
// The first parameter an FX hold gets when its lane set none.
std::int16_t DefaultFxParameter(EffectType type);
