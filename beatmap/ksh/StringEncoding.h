// The text encodings that chart files may use. Only UTF8 and CP932 are ever guessed; the others
// can still be converted. The numeric values are fixed: they are what the parser reports.
#pragma once

#include <cstdint>

enum class StringEncoding : std::uint32_t {
  Unknown = 0,
  UTF8 = 1,
  CP850 = 2,
  CP923 = 3,
  CP932 = 4,
  CP949 = 5,
};

// The name used in log lines, such as "CP932 (or ShiftJIS)"; "[an unknown encoding]" for a value
// outside the enumeration. The returned text is static.
const char* GetStringEncodingName(StringEncoding encoding);
// The code page its text is converted from (Platform::ConvertCodePageToUtf8); 0 for Unknown and
// UTF8, which need no conversion, and for a value outside the enumeration.
unsigned GetStringEncodingCodePage(StringEncoding encoding);
