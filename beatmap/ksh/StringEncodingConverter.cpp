/*
 * Copies the text and, unless its encoding needs no conversion, passes the copy to the platform's
 * code page conversion; a failure is logged and the copy returned.
 */
#include "beatmap/ksh/StringEncodingConverter.h"

#include "shared/Logger.h"
#include "shared/platform/Platform.h"

std::string StringEncodingConverter::ToUTF8(StringEncoding encoding, const char* text,
                                            std::uint64_t length) {
  // Built from pointer and length, so zero bytes inside the text are kept.
  std::string original(text, length);
  if (encoding == StringEncoding::Unknown || encoding == StringEncoding::UTF8) return original;
  std::string result, failure;
  if (!Platform::ConvertCodePageToUtf8(GetStringEncodingCodePage(encoding), original.data(),
                                       original.size(), result, failure)) {
    // An invalid or incomplete sequence anywhere leaves the whole text unconverted.
    Logf("Error in StringEncodingConverter::ToUTF8: %s for encoding %s", LogSeverity::Error,
         failure, GetStringEncodingName(encoding));
    return original;
  }
  return result;
}
