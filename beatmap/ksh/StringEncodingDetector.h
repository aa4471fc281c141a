// Guessing the encoding of a stretch of bytes. Two heuristics, one for UTF-8 and one for CP932
// (Shift-JIS), read the same bytes; each either keeps accepting them or rejects them for good.
// UTF-8 wins whenever it survives, so plain ASCII text comes out as UTF8. Each Detect call builds
// its own heuristics; nothing is shared between calls.
#pragma once

#include <cstdint>
#include <memory>

#include "beatmap/ksh/StringEncoding.h"

class BinaryStream;

class StringEncodingHeuristic {
 public:
  virtual ~StringEncodingHeuristic() = default;

  virtual StringEncoding GetEncoding() const = 0;
  // Takes the next byte of the sample; false when the byte made the heuristic reject.
  virtual bool Feed(std::uint8_t byte) = 0;
  // The sample has ended; true when the heuristic still accepts.
  virtual bool Finish() = 0;
  // Weight of one decoded character; -1 when the character cannot occur in this encoding.
  virtual std::int32_t ScoreCharacter(std::uint16_t code) const = 0;

  bool IsRejected() const { return score < 0; }

  // Characters accepted so far, and the sum of their weights (-1 once rejected, for good).
  std::uint64_t characterCount = 0;
  std::int32_t score = 0;

 protected:
  // Adds the weight of one character; rejects when it cannot occur.
  bool Weigh(std::uint16_t code);
  bool Reject() {
    score = -1;
    return false;
  }
};

class UTF8Heuristic : public StringEncodingHeuristic {
 public:
  StringEncoding GetEncoding() const override { return StringEncoding::UTF8; }
  bool Feed(std::uint8_t byte) override;
  bool Finish() override;
  std::int32_t ScoreCharacter(std::uint16_t code) const override;

  std::uint32_t codePoint = 0;
  std::uint8_t pendingBytes = 0;
};

// Code pages in which some bytes open a two-byte character. The trail byte is not checked on its
// own: only the weight of the whole two-byte code can reject it.
class TwoByteEncodingHeuristic : public StringEncodingHeuristic {
 public:
  bool Feed(std::uint8_t byte) override;
  bool Finish() override;
  virtual bool IsLeadByte(std::uint8_t byte) const = 0;

  std::uint8_t leadByte = 0;
};

class CP932Heuristic : public TwoByteEncodingHeuristic {
 public:
  StringEncoding GetEncoding() const override { return StringEncoding::CP932; }
  std::int32_t ScoreCharacter(std::uint16_t code) const override;
  bool IsLeadByte(std::uint8_t byte) const override;
};

struct EncodingHeuristicSet {
  UTF8Heuristic utf8;
  CP932Heuristic cp932;
};

class StringEncodingDetector {
 public:
  // Guesses the encoding of length bytes from offset. The range is cut to the stream's size; an
  // empty range gives Unknown. The stream's position is the same afterwards. A read that comes up
  // short logs one Error line and the guess rests on the bytes seen.
  static StringEncoding Detect(BinaryStream& stream, std::uint64_t offset, std::uint64_t length);

 private:
  StringEncodingDetector() : heuristics(std::make_unique<EncodingHeuristicSet>()) {}
  void Feed(const std::uint8_t* bytes, std::uint64_t count);
  StringEncoding Decide();

  std::unique_ptr<EncodingHeuristicSet> heuristics;
};
