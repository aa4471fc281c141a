// Fuzz target: an EnumNameTable built from arbitrary enumeration text. Properties: every name
// the table maps to a value maps back, and every value's name is a known name.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "shared/EnumNameTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QuietLogging();
  // The table reads C text: it ends at the first zero byte.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const EnumNameTable table(text.c_str());

  for (const auto& [value, name] : table.Names()) {
    FUZZ_CHECK(table.NameOf(value) != nullptr && *table.NameOf(value) == name);
    FUZZ_CHECK(table.Contains(name));
  }
  for (const auto& [name, value] : table.Values()) {
    FUZZ_CHECK(table.ValueOf(name) == value);
    FUZZ_CHECK(table.NameOf(value) != nullptr);
  }
  const std::string unknown = "?" + std::to_string(table.Values().size());
  if (!table.Contains(unknown)) FUZZ_CHECK(table.ValueOf(unknown) == 0);
  return 0;
}
