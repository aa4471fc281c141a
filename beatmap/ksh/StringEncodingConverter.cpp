#include "beatmap/ksh/StringEncodingConverter.h"

#ifdef _WIN32
#include "shared/platform/Platform.h"
#else
#include <iconv.h>

#include <cerrno>
#endif

#include "shared/Logger.h"

namespace {

#ifndef _WIN32
// The name iconv knows the encoding by; empty for encodings that need no conversion.
const char* IconvName(StringEncoding encoding) {
  switch (encoding) {
    case StringEncoding::CP850:
      return "cp850";
    case StringEncoding::CP923:
      return "cp923";
    case StringEncoding::CP932:
      return "cp932";
    case StringEncoding::CP949:
      return "cp949";
    default:
      return "";
  }
}
#else
// The Windows code page of the encoding; 0 for encodings that need no conversion.
unsigned CodePage(StringEncoding encoding) {
  switch (encoding) {
    case StringEncoding::CP850:
      return 850;
    case StringEncoding::CP923:
      return 28605;  // ISO 8859-15
    case StringEncoding::CP932:
      return 932;
    case StringEncoding::CP949:
      return 949;
    default:
      return 0;
  }
}
#endif

}  // namespace

#ifdef _WIN32
std::string StringEncodingConverter::ToUTF8(StringEncoding encoding, const char* text,
                                            std::uint64_t length) {
  std::string original(text, length);
  if (encoding == StringEncoding::Unknown || encoding == StringEncoding::UTF8) return original;
  std::string result;
  if (!Platform::ConvertCodePageToUtf8(CodePage(encoding), original.data(), original.size(),
                                       result)) {
    // As with iconv: an invalid or incomplete sequence leaves the whole text unconverted.
    Logf("Error in StringEncodingConverter::ToUTF8: MultiByteToWideChar failed for encoding %s",
         LogSeverity::Error, GetStringEncodingName(encoding));
    return original;
  }
  return result;
}
#else
std::string StringEncodingConverter::ToUTF8(StringEncoding encoding, const char* text,
                                            std::uint64_t length) {
  std::string original(text, length);
  if (encoding == StringEncoding::Unknown || encoding == StringEncoding::UTF8) return original;

  iconv_t conversion = iconv_open("UTF-8", IconvName(encoding));
  if (conversion == reinterpret_cast<iconv_t>(-1)) {
    Logf("Error in StringEncodingConverter::ToUTF8: iconv_open returned -1 for encoding %s",
         LogSeverity::Error, GetStringEncodingName(encoding));
    return original;
  }

  std::string result;
  result.reserve(length + length / 2);
  char* input = original.data();
  std::size_t inputLeft = length;
  char buffer[64];
  for (;;) {
    char* output = buffer;
    std::size_t outputLeft = sizeof(buffer) - 1;
    const char* before = input;
    const std::size_t converted = iconv(conversion, &input, &inputLeft, &output, &outputLeft);
    const int error = errno;
    // The bytes written are appended by count, so a converted zero byte does not cut the text.
    if (converted == static_cast<std::size_t>(-1)) {
      if (input == before) {
        // Nothing could be consumed: an invalid or incomplete sequence. Leave the whole text
        // unconverted rather than hand back half of it.
        Logf("Error in StringEncodingConverter::ToUTF8: iconv failed with %d for encoding %s",
             LogSeverity::Error, error, GetStringEncodingName(encoding));
        iconv_close(conversion);
        return original;
      }
      result.append(buffer, static_cast<std::size_t>(output - buffer));
      continue;
    }
    result.append(buffer, static_cast<std::size_t>(output - buffer));
    iconv_close(conversion);
    return result;
  }
}
#endif
