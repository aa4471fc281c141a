// Fuzz target: UTF-8 to UTF-16 and back. The input is read both as UTF-8 bytes and as UTF-16
// units. Properties: well-formed UTF-8 comes back byte for byte; any UTF-16 text, lone
// surrogates included, comes back unit for unit; and a surrogate pair always becomes one 4-byte
// sequence, never two 3-byte halves.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "shared/platform/Utf.h"

namespace {

// A UTF-8 encoded high surrogate directly followed by an encoded low surrogate.
bool HasSplitSurrogatePair(const std::string& text) {
  for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    if (at(0) == 0xED && (at(1) & 0xF0) == 0xA0 && at(3) == 0xED && (at(4) & 0xF0) == 0xB0)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QuietLogging();
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::u16string wide = Utf8ToWide(bytes);
  if (IsValidUtf8(bytes)) FUZZ_CHECK(WideToUtf8(wide) == bytes);
  // Whatever the decoder made of damaged text is stable from then on.
  FUZZ_CHECK(Utf8ToWide(WideToUtf8(wide)) == wide);

  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const std::string encoded = WideToUtf8(units);
  FUZZ_CHECK(Utf8ToWide(encoded) == units);
  FUZZ_CHECK(!HasSplitSurrogatePair(encoded));
  return 0;
}
