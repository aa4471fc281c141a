// Fuzz target: guessing the encoding of arbitrary bytes as the KSH reader guesses a chart
// header's, and converting them from each legacy encoding. Properties: the guess is one of the
// two guessable encodings or Unknown, leaves the stream where it was and is UTF8 for
// well-formed UTF-8 text; a conversion gives the text back unchanged or well-formed UTF-8.
#include <cstdint>
#include <string>

#include "beatmap/ksh/StringEncodingConverter.h"
#include "beatmap/ksh/StringEncodingDetector.h"
#include "fuzz/FuzzSupport.h"
#include "shared/MemoryStream.h"

namespace {

// Control characters other than tab and line ends do not occur in chart text, so either guess
// may reject them.
bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    if ((c >= 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QuietLogging();
  FuzzInput input(data, size);
  // The first byte places the sampled range, as the reader samples part of a file.
  const std::uint8_t window = input.Byte();
  const std::string text = input.Rest();

  MemoryReader reader(text);
  const std::uint64_t offset = window >> 4;
  const std::uint64_t length = (window & 0x0F) == 0 ? text.size() : (window & 0x0F) * 4;
  reader.Seek(1);
  const StringEncoding guess = StringEncodingDetector::Detect(reader, offset, length);
  FUZZ_CHECK(reader.Tell() == 1);
  FUZZ_CHECK(guess == StringEncoding::Unknown || guess == StringEncoding::UTF8 ||
             guess == StringEncoding::CP932);
  if (offset < text.size() && (window & 0x0F) == 0 && IsValidUtf8(text.substr(offset)) &&
      !HasControlCharacter(text.substr(offset)))
    FUZZ_CHECK(guess == StringEncoding::UTF8);

  FUZZ_CHECK(StringEncodingConverter::ToUTF8(StringEncoding::UTF8, text) == text);
  FUZZ_CHECK(StringEncodingConverter::ToUTF8(StringEncoding::Unknown, text) == text);
  for (const StringEncoding encoding : {StringEncoding::CP850, StringEncoding::CP923,
                                        StringEncoding::CP932, StringEncoding::CP949}) {
    const std::string converted = StringEncodingConverter::ToUTF8(encoding, text);
    FUZZ_CHECK(converted == text || IsValidUtf8(converted));
  }
  GetStringEncodingName(static_cast<StringEncoding>(window));
  return 0;
}
