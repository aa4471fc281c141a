#include "beatmap/ksh/StringEncoding.h"

const char* GetStringEncodingName(StringEncoding encoding) {
  switch (encoding) {
    case StringEncoding::Unknown:
      return "Unknown";
    case StringEncoding::UTF8:
      return "UTF-8";
    case StringEncoding::CP850:
      return "CP850 (aka DOS Latin 1)";
    case StringEncoding::CP923:
      return "CP923 (aka ISO 8859-15)";
    case StringEncoding::CP932:
      return "CP932 (or ShiftJIS)";
    case StringEncoding::CP949:
      return "CP949 (or EUC-KR)";
  }
  return "[an unknown encoding]";
}
