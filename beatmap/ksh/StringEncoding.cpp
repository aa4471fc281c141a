/*
 * Answers what an encoding is called and which code page it converts from, both out of one
 * constant table searched by Find.
 */
#include "beatmap/ksh/StringEncoding.h"

namespace {

struct EncodingFacts {
  StringEncoding encoding;
  const char* name;
  unsigned codePage;
};

// One row per enumerator. Code page 28605 is ISO 8859-15, which charts call CP923.
constexpr EncodingFacts Encodings[] = {
    {StringEncoding::Unknown, "Unknown", 0},
    {StringEncoding::UTF8, "UTF-8", 0},
    {StringEncoding::CP850, "CP850 (aka DOS Latin 1)", 850},
    {StringEncoding::CP923, "CP923 (aka ISO 8859-15)", 28605},
    {StringEncoding::CP932, "CP932 (or ShiftJIS)", 932},
    {StringEncoding::CP949, "CP949 (or EUC-KR)", 949},
};

// Null when no row matches, as for a number cast to the enum that has no enumerator. Both callers
// test for it and return their fallback.
const EncodingFacts* Find(StringEncoding encoding) {
  for (const EncodingFacts& facts : Encodings) {
    if (facts.encoding == encoding) return &facts;
  }
  return nullptr;
}

}  // namespace

const char* GetStringEncodingName(StringEncoding encoding) {
  const EncodingFacts* facts = Find(encoding);
  return facts ? facts->name : "[an unknown encoding]";
}

unsigned GetStringEncodingCodePage(StringEncoding encoding) {
  const EncodingFacts* facts = Find(encoding);
  return facts ? facts->codePage : 0;
}
