/*
 * Guesses whether a stretch of a stream is UTF-8 or CP932. Detect reads the range in small chunks
 * and feeds the bytes to both heuristics, which assemble characters and weigh them. A malformed
 * sequence or a weight of -1 sets the score to -1, and no later byte can undo that. Decide has to
 * call Finish on both before it looks at them, since a character left open at the end also
 * rejects.
 */
#include "beatmap/ksh/StringEncodingDetector.h"

#include "shared/BinaryStream.h"
#include "shared/Logger.h"

namespace {

// Weight of a code below 0x80, the same in both heuristics.
std::int32_t ScoreAscii(std::uint16_t code) {
  if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'))
    return 10;
  if (code == '\t' || code == '\n' || code == '\r') return 15;
  // Other control characters reject in both heuristics, so a single 0x00 that does not follow a
  // CP932 lead byte makes the guess Unknown.
  if (code < 0x20 || code == 0x7F) return -1;
  return 15;
}

bool InRange(std::uint16_t code, std::uint16_t first, std::uint16_t last) {
  return code >= first && code <= last;
}

}  // namespace

bool StringEncodingHeuristic::Weigh(std::uint16_t code) {
  const std::int32_t weight = ScoreCharacter(code);
  // Tested before adding: -1 added to a score of 300 would give 299, and IsRejected would stay
  // false.
  if (weight == -1) return Reject();
  score += weight;
  characterCount += 1;
  return true;
}

bool UTF8Heuristic::Feed(std::uint8_t byte) {
  if (IsRejected()) return false;
  if (pendingBytes == 0) {
    if (byte < 0x80) return Weigh(byte);
    if (byte < 0xC0) return Reject();  // a continuation byte with no sequence open
    // The lead byte's range tells how many bytes follow, and the mask keeps its payload bits.
    if (byte < 0xE0) {
      pendingBytes = 1;
      codePoint = byte & 0x1F;
    } else if (byte < 0xF0) {
      pendingBytes = 2;
      codePoint = byte & 0x0F;
    } else if (byte < 0xF8) {
      pendingBytes = 3;
      codePoint = byte & 0x07;
    } else {
      return Reject();
    }
    return true;
  }
  if (byte < 0x80 || byte > 0xBF) return Reject();
  // Each continuation byte appends six bits: E3 81 82 builds 0x3, 0xC1, then 0x3042, which weighs
  // 20.
  codePoint = (codePoint << 6) | (byte & 0x3F);
  if (--pendingBytes > 0) return true;
  if (codePoint < 0x10000) return Weigh(static_cast<std::uint16_t>(codePoint));
  // ScoreCharacter takes 16 bits, so larger code points get a flat 100 below. Four bytes can
  // encode up to 0x1FFFFF, hence this limit.
  if (codePoint > 0x10FFFF) return Reject();
  score += 100;
  characterCount += 1;
  return true;
}

bool UTF8Heuristic::Finish() {
  if (pendingBytes > 0) return Reject();
  return !IsRejected();
}

// Nothing from 0x80 up returns -1 here, so such characters are rejected only by the sequence
// checks in Feed and Finish.
std::int32_t UTF8Heuristic::ScoreCharacter(std::uint16_t code) const {
  if (code < 0x80) return ScoreAscii(code);
  if (InRange(code, 0x3040, 0x30FF)) return 20;
  if (InRange(code, 0x1100, 0x11FF) || InRange(code, 0xAC00, 0xD7AF)) return 50;
  if (InRange(code, 0x4E00, 0x9FFF)) return 75;
  if (InRange(code, 0xE000, 0xF8FF)) return 1000;
  if (code == 0xFEFF) return 0;
  if (InRange(code, 0xFF10, 0xFF19) || InRange(code, 0xFF21, 0xFF3A) ||
      InRange(code, 0xFF41, 0xFF5A))
    return 10;
  if (InRange(code, 0xFF66, 0xFF9D)) return 20;
  if (InRange(code, 0xFFA1, 0xFFDC)) return 50;
  return 100;
}

bool TwoByteEncodingHeuristic::Feed(std::uint8_t byte) {
  if (IsRejected()) return false;
  if (leadByte != 0) {
    // The lead byte is the high half: 0x82 then 0xA0 gives 0x82A0, weighed as one character.
    const auto code = static_cast<std::uint16_t>(leadByte * 256 + byte);
    leadByte = 0;
    return Weigh(code);
  }
  if (IsLeadByte(byte)) {
    leadByte = byte;
    return true;
  }
  return Weigh(byte);
}

bool TwoByteEncodingHeuristic::Finish() {
  if (leadByte != 0) return Reject();
  return !IsRejected();
}

bool CP932Heuristic::IsLeadByte(std::uint8_t byte) const {
  // The bytes 0xA0 to 0xDF between the two ranges stand alone and are weighed as one-byte codes.
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::int32_t CP932Heuristic::ScoreCharacter(std::uint16_t code) const {
  if (code < 0x80) return ScoreAscii(code);
  if (code == 0x80) return -1;
  // The order matters: the first matching range wins.
  if (InRange(code, 0xA6, 0xDD)) return 20;
  // Only 0xA1 to 0xA5, 0xDE and 0xDF get here; the line above has taken the rest.
  if (InRange(code, 0xA1, 0xDF)) return 100;
  if (InRange(code, 0x8740, 0x879C)) return 100;
  if (InRange(code, 0xED40, 0xEEFC)) return 200;
  if (InRange(code, 0xFA40, 0xFC4B)) return 200;
  if (InRange(code, 0xF040, 0xF9FC)) return 1000;
  if (InRange(code, 0x84BF, 0x889E)) return -1;
  if (InRange(code, 0x9873, 0x989E)) return -1;
  // Must stay below the accepting ranges from 0xED40 up; it rejects what they leave, such as
  // 0xEB40.
  if (code >= 0xEAA5) return -1;
  if (InRange(code, 0x824F, 0x8258) || InRange(code, 0x8260, 0x8279)) return 10;
  if (InRange(code, 0x8281, 0x829A)) return 10;
  if (InRange(code, 0x829F, 0x82F1)) return 20;
  if (InRange(code, 0x889F, 0x9872)) return 30;
  return 100;
}

void StringEncodingDetector::Feed(const std::uint8_t* bytes, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!heuristics->utf8.IsRejected()) heuristics->utf8.Feed(bytes[i]);
    if (!heuristics->cp932.IsRejected()) heuristics->cp932.Feed(bytes[i]);
  }
}

StringEncoding StringEncodingDetector::Decide() {
  heuristics->utf8.Finish();
  heuristics->cp932.Finish();
  // The sizes of the scores are not compared: surviving as UTF-8 is enough.
  if (!heuristics->utf8.IsRejected()) return StringEncoding::UTF8;
  if (!heuristics->cp932.IsRejected()) return StringEncoding::CP932;
  return StringEncoding::Unknown;
}

StringEncoding StringEncodingDetector::Detect(BinaryStream& stream, std::uint64_t offset,
                                              std::uint64_t length) {
  const std::uint64_t size = stream.GetSize();
  if (length == 0 || offset >= size) return StringEncoding::Unknown;
  // Subtracting avoids the overflow that offset + length could have. With size 100 and offset 90,
  // a length of 50 becomes 10.
  if (length > size - offset) length = size - offset;

  StringEncodingDetector detector;
  const std::uint64_t position = stream.Tell();
  stream.Seek(offset);

  std::uint8_t chunk[64];
  std::uint64_t left = length;
  while (left > 0) {
    const auto wanted = static_cast<std::uint32_t>(left < sizeof(chunk) ? left : sizeof(chunk));
    const std::uint64_t got = stream.Serialize(chunk, wanted);
    detector.Feed(chunk, got);
    if (got < wanted) {
      Log("StringEncodingDetector::Detect couldn't read BinaryStream properly", LogSeverity::Error);
      break;
    }
    left -= got;
  }

  // A short read leaves the loop by break, so the position is restored then too.
  stream.Seek(position);
  return detector.Decide();
}
