// Fuzz target: a chart's own effect definition. The input is the definition's name on the first
// line, then one "key=value" parameter per line, as a chart lists them. Properties: the settings
// always come back, a "fileName" adds at most one switchable path and only a new one, and every
// value text parses without harm on its own.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "beatmap/CustomEffect.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QuietLogging();
  FuzzInput input(data, size);
  const std::string name = input.TextUntil('\n');
  std::map<std::string, std::string> parameters;
  while (!input.Empty()) {
    const std::string line = input.TextUntil('\n');
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    parameters[line.substr(0, equals)] = line.substr(equals + 1);
  }

  std::vector<std::string> switchablePaths = {"existing.ogg"};
  const std::vector<std::string> before = switchablePaths;
  const EffectSettings effect = MakeCustomEffect(name, parameters, switchablePaths);
  (void)effect;

  const auto fileName = parameters.find("fileName");
  if (fileName == parameters.end()) {
    FUZZ_CHECK(switchablePaths == before);
  } else {
    const bool known = std::find(before.begin(), before.end(), fileName->second) != before.end();
    FUZZ_CHECK(switchablePaths.size() == before.size() + (known ? 0 : 1));
    FUZZ_CHECK(std::count(switchablePaths.begin(), switchablePaths.end(), fileName->second) == 1);
  }

  for (const auto& [key, value] : parameters) {
    const EffectValue parsed = ParseEffectValue(value);
    FUZZ_CHECK(parsed.kind == EffectValueKind::Float || parsed.floatValue == 0);
    FUZZ_CHECK(parsed.kind != EffectValueKind::Float || parsed.intValue == 0);
  }
  return 0;
}
