/*
 * Checks how text of an unknown encoding becomes UTF-8. Two heuristics take bytes one at a time,
 * reject what cannot be their encoding and score the rest; the detector picks an encoding from a
 * range of a reader; the converter turns text of that encoding into UTF-8 or hands it back as it
 * was. Invalid, cut and empty input is covered as well as valid text, with the log lines that go
 * with it. Bytes are written as hex escapes so that the source file's own encoding plays no part.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "beatmap/ksh/StringEncoding.h"
#include "beatmap/ksh/StringEncodingConverter.h"
#include "beatmap/ksh/StringEncodingDetector.h"
#include "shared/MemoryStream.h"
#include "tests/support/LogCapture.h"

namespace {

// Offers the whole string as the range, from offset 0 to its size.
StringEncoding DetectAll(const std::string& bytes) {
  MemoryReader reader(bytes);
  return StringEncodingDetector::Detect(reader, 0, bytes.size());
}

// Feeds bytes until the first rejection, then lets Finish decide, because text that stops inside a
// character has no bad byte to reject and only fails at the end. The score is handed out for
// refused text too.
template <typename Heuristic>
bool Accepts(const std::string& bytes, std::int32_t* score = nullptr) {
  Heuristic heuristic;
  for (char c : bytes) {
    if (heuristic.IsRejected()) break;
    // Plain char may be signed: without the cast, byte 0x82 could arrive as -126 instead of 130.
    heuristic.Feed(static_cast<std::uint8_t>(c));
  }
  const bool accepted = heuristic.Finish();
  if (score) *score = heuristic.score;
  return accepted;
}

// A reader that claims more bytes than it holds, so that reads come up short. The bytes must
// outlive it.
class ShortReader : public MemoryReader {
 public:
  ShortReader(const std::string& bytes, std::uint64_t claimedSize)
      : MemoryReader(bytes), claimedSize(claimedSize) {}
  // Only the size is overridden; reads still end at the real bytes, which is what makes them
  // short.
  std::uint64_t GetSize() const override { return claimedSize; }

 private:
  std::uint64_t claimedSize;
};

}  // namespace

TEST(StringEncodingHeuristicTest, AcceptsAndRejectsByteSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    bool utf8;
    bool cp932;
  };
  // Several sequences are valid in both encodings or only by accident in one. "ab\xe3\x81" stops
  // one byte early as UTF-8, but as CP932 E3 81 is a complete two-byte character. The zero byte
  // case passes its length, 5, since a string built from the bare literal would stop at the zero.
  const std::vector<Case> cases = {
      {"ascii text", "Title = Abc-123!\t\r\n", true, true},
      {"zero byte", std::string("ab\0cd", 5), false, false},
      {"DEL", "ab\x7f", false, false},
      {"other control", "a\x01", false, false},
      {"Shift-JIS hiragana", "\x82\xa0", false, true},
      {"UTF-8 kana", "\xe3\x81\x82", true, false},
      {"ends after a lead byte of both", "ab\xe3", false, false},
      {"ends inside UTF-8 sequence", "ab\xe3\x81", false, true},
      {"ends after CP932 lead", "ab\x82", false, false},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", true, true},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false, false},
      {"overlong zero", "\xc0\x80", false, false},
      {"lone continuation", "a\x80", false, false},
      {"byte F8", "\xf8", false, false},
      {"CP932 0x889E", "\x88\x9e", false, false},
      {"CP932 0x889F kanji", "\x88\x9f", false, true},
      {"CP932 0xA0", "\xa0", false, true},
      {"CP932 0xEAA5 and above", "\xea\xa5", false, false},
      {"half-width katakana", "\xb1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Accepts<UTF8Heuristic>(c.bytes), c.utf8);
    EXPECT_EQ(Accepts<CP932Heuristic>(c.bytes), c.cp932);
  }
}

TEST(StringEncodingHeuristicTest, WeighsCharactersByTable) {
  std::int32_t score = 0;
  // The two bytes form one character and so add one weight, 30, not one per byte.
  ASSERT_TRUE(Accepts<CP932Heuristic>("\x88\x9f", &score));
  EXPECT_EQ(score, 30);
  // Here both bytes are characters of their own, so two weights add up to 120.
  ASSERT_TRUE(Accepts<CP932Heuristic>("\xa0\xb1", &score));
  EXPECT_EQ(score, 100 + 20);
  // Four characters of one, one, three and four bytes: the weights sum to 200, one per character
  // whatever its length.
  ASSERT_TRUE(Accepts<UTF8Heuristic>("a\t\xe4\xb8\x80\xf0\x9f\x98\x80", &score));  // a TAB 一 😀
  EXPECT_EQ(score, 10 + 15 + 75 + 100);

  // 0x80 continues a character that was never begun, so it is rejected at once. Rejection is
  // final: the valid 'a' that follows neither clears it nor moves the score from -1.
  UTF8Heuristic rejected;
  rejected.Feed(0x80);
  EXPECT_EQ(rejected.score, -1);
  rejected.Feed('a');
  EXPECT_FALSE(rejected.Finish());
  EXPECT_EQ(rejected.score, -1);
}

TEST(StringEncodingDetectorTest, PrefersUtf8AndFallsBackToCp932) {
  // Pure ASCII is acceptable to both heuristics, so this line fixes which encoding wins when the
  // bytes leave it open.
  EXPECT_EQ(DetectAll("title=Song\r\nt=120\r\n--\r\n"), StringEncoding::UTF8);
  EXPECT_EQ(DetectAll("title=\xe6\x9b\xb2\r\n"), StringEncoding::UTF8);
  // 0x8B cannot start a UTF-8 character, which leaves CP932, where 8B C8 and 82 A0 are two
  // characters.
  EXPECT_EQ(DetectAll("title=\x8b\xc8\x82\xa0\r\n"), StringEncoding::CP932);
  // The length 7 keeps the zero byte in the string; both heuristics reject it, and with no
  // candidate left the answer is Unknown.
  EXPECT_EQ(DetectAll(std::string("title=\0", 7)), StringEncoding::Unknown);
}

TEST(StringEncodingDetectorTest, ExaminesOnlyTheRangeAndKeepsThePosition) {
  std::string bytes(10, '\0');  // would reject both heuristics if examined
  bytes += std::string(90, 'a');
  MemoryReader reader(bytes);
  reader.Seek(42);
  // The range begins just after the ten zero bytes and reaches past the 100 bytes there are; it is
  // cut to the data without harm to the result.
  EXPECT_EQ(StringEncodingDetector::Detect(reader, 10, 1000), StringEncoding::UTF8);
  EXPECT_EQ(reader.Tell(), 42u);
  // This range and the next hold no bytes, and nothing examined means Unknown, not the UTF-8 that
  // plain ASCII would give.
  EXPECT_EQ(StringEncodingDetector::Detect(reader, 100, 10), StringEncoding::Unknown);
  EXPECT_EQ(StringEncodingDetector::Detect(reader, 0, 0), StringEncoding::Unknown);
  // Starting at 5 takes in some of the zero bytes, so both heuristics reject.
  EXPECT_EQ(StringEncodingDetector::Detect(reader, 5, 10), StringEncoding::Unknown);
  EXPECT_EQ(reader.Tell(), 42u);
}

TEST(StringEncodingDetectorTest, ShortReadLogsAndDecidesOnTheBytesSeen) {
  LogCapture log;
  const std::string bytes(70, 'a');
  // 70 bytes exist where 200 are claimed and asked for. The answer comes from those 70, the error
  // is logged once, and the position is put back on this path too.
  ShortReader reader(bytes, 200);
  reader.Seek(3);
  EXPECT_EQ(StringEncodingDetector::Detect(reader, 0, 200), StringEncoding::UTF8);
  EXPECT_EQ(reader.Tell(), 3u);
  EXPECT_EQ(log.Count(LogSeverity::Error,
                      "StringEncodingDetector::Detect couldn't read BinaryStream properly"),
            1);
}

// The display names are what log lines show; the code pages pick the system's conversion.
TEST(StringEncodingTest, NamesAndCodePagesPerEncoding) {
  // The last two values lie outside the named encodings and must get the fallback name. Code page
  // 0 stands where there is none to convert from: the converter returns UTF-8 and Unknown text as
  // it is. CP923 shows that the code page need not equal the number in the name.
  const struct {
    StringEncoding encoding;
    const char* name;
    unsigned codePage;
  } cases[] = {
      {StringEncoding::Unknown, "Unknown", 0},
      {StringEncoding::UTF8, "UTF-8", 0},
      {StringEncoding::CP850, "CP850 (aka DOS Latin 1)", 850},
      {StringEncoding::CP923, "CP923 (aka ISO 8859-15)", 28605},
      {StringEncoding::CP932, "CP932 (or ShiftJIS)", 932},
      {StringEncoding::CP949, "CP949 (or EUC-KR)", 949},
      {static_cast<StringEncoding>(6), "[an unknown encoding]", 0},
      {static_cast<StringEncoding>(0xFFFFFFFF), "[an unknown encoding]", 0},
  };
  for (const auto& c : cases) {
    // The trace prints the number, since the two out-of-range values share one name.
    SCOPED_TRACE(static_cast<std::uint32_t>(c.encoding));
    EXPECT_STREQ(GetStringEncodingName(c.encoding), c.name);
    EXPECT_EQ(GetStringEncodingCodePage(c.encoding), c.codePage);
  }
}

TEST(StringEncodingConverterTest, ConvertsShiftJisToUtf8) {
  LogCapture log;
  // The second bytes 65, 58 and 67 are also the ASCII letters e, X and g, so a byte below 0x80 is
  // not always a character by itself.
  EXPECT_EQ(StringEncodingConverter::ToUTF8(StringEncoding::CP932, "\x83\x65\x83\x58\x83\x67 1"),
            "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88 1");  // テスト 1
  // 40 hiragana: 80 bytes in, 120 bytes out, several buffer fills.
  std::string text, expected;
  for (int i = 0; i < 40; ++i) {
    text += "\x82\xa0";
    expected += "\xe3\x81\x82";
  }
  EXPECT_EQ(StringEncodingConverter::ToUTF8(StringEncoding::CP932, text), expected);
  // Empty text gives empty text and, by the check below, no error.
  EXPECT_EQ(StringEncodingConverter::ToUTF8(StringEncoding::CP932, ""), "");
  EXPECT_EQ(log.Count(LogSeverity::Error), 0) << log.Dump();
}

#ifdef _WIN32
// Start of the message for a failed conversion, which names the system call used and so differs by
// platform. Two tests count it.
const char kConversionFailed[] =
    "Error in StringEncodingConverter::ToUTF8: MultiByteToWideChar failed";
#else
const char kConversionFailed[] = "Error in StringEncodingConverter::ToUTF8: iconv failed with";
#endif

TEST(StringEncodingConverterTest, LeavesTextUnchangedWhenItCannotConvert) {
  LogCapture log;
  const std::string bytes = "\x82\xa0\x82";  // ends in a lone lead byte
  // The bytes are not valid UTF-8 either, yet they come back unchecked and nothing is logged:
  // these two encodings mean there is nothing to convert.
  EXPECT_EQ(StringEncodingConverter::ToUTF8(StringEncoding::UTF8, bytes), bytes);
  EXPECT_EQ(StringEncodingConverter::ToUTF8(StringEncoding::Unknown, bytes), bytes);
  EXPECT_EQ(log.Lines().size(), 0u);

  // 81 bytes whose fault is the very last one: by then 40 characters have been converted, and that
  // partial output must be dropped in favour of the original text.
  std::string longInvalid;
  for (int i = 0; i < 40; ++i) longInvalid += "\x82\xa0";
  longInvalid += "\x82";
  for (const std::string& text : {bytes, longInvalid}) {
    // Starts each text with an empty log, so that the counts of 1 belong to it alone.
    log.Clear();
    EXPECT_EQ(StringEncodingConverter::ToUTF8(StringEncoding::CP932, text), text);
    EXPECT_EQ(log.Count(LogSeverity::Error, kConversionFailed), 1);
    EXPECT_EQ(log.Count(LogSeverity::Error, "for encoding CP932 (or ShiftJIS)"), 1);
  }
}

TEST(StringEncodingConverterTest, KnowsTheLegacyCodePagesTheCLibraryOffers) {
  LogCapture log;
  // The byte 0x82, a lead byte in CP932, is a whole character (é) in CP850, so the result depends
  // on the encoding passed in.
  EXPECT_EQ(StringEncodingConverter::ToUTF8(StringEncoding::CP850, "caf\x82"), "caf\xc3\xa9");
  EXPECT_EQ(StringEncodingConverter::ToUTF8(StringEncoding::CP949, "\xb0\xa1"), "\xea\xb0\x80");
  EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
#ifdef _WIN32
  // Windows knows it as code page 28605.
  EXPECT_EQ(StringEncodingConverter::ToUTF8(StringEncoding::CP923, "caf\xe9 \xa4"),
            "caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
#else
  // glibc has no "cp923"; the text then comes back as it was.
  EXPECT_EQ(StringEncodingConverter::ToUTF8(StringEncoding::CP923, "\xa4"), "\xa4");
  EXPECT_EQ(log.Count(LogSeverity::Error,
                      "Error in StringEncodingConverter::ToUTF8: iconv_open "
                      "returned -1 for encoding CP923 (aka ISO 8859-15)"),
            1);
#endif
}

// A thread keeps its conversion of each code page between texts: each text must still convert as
// with a new conversion, after an invalid text, between code pages, and on any thread.
TEST(StringEncodingConverterTest, EachTextConvertsAsItWouldAlone) {
  struct Case {
    StringEncoding encoding;
    std::string text;
    std::string expected;  // the text itself when it cannot be converted
  };
  // The order matters. Each text that fails is followed by ones that must succeed, and the code
  // pages alternate, so a lead byte or shift left over in a kept conversion would spoil a later
  // result. The lone 0x82 at the end of the fourth text, for instance, must not join the next
  // CP932 text, "\x83\x65".
  const std::vector<Case> cases = {
      {StringEncoding::CP932, "a\x82\xa0", "a\xe3\x81\x82"},
      {StringEncoding::CP932, "a\x82\xa0\xff\x82\xa0", "a\x82\xa0\xff\x82\xa0"},  // invalid inside
      {StringEncoding::CP932, "\x82\xa0 b", "\xe3\x81\x82 b"},
      {StringEncoding::CP932, "\x82\xa0\x82", "\x82\xa0\x82"},  // cut in a character
      {StringEncoding::CP949, "\xb0\xa1", "\xea\xb0\x80"},
      {StringEncoding::CP850, "caf\x82", "caf\xc3\xa9"},
      {StringEncoding::CP949, "\xb0\xa1\xff", "\xb0\xa1\xff"},
      {StringEncoding::CP932, "\x83\x65", "\xe3\x83\x86"},
      {StringEncoding::CP850, "\x82", "\xc3\xa9"},
      {StringEncoding::CP949, "x\xb0\xa1", "x\xea\xb0\x80"},
  };
  auto convertAll = [&cases] {
    std::vector<std::string> results;
    for (const Case& c : cases)
      results.push_back(StringEncodingConverter::ToUTF8(c.encoding, c.text));
    return results;
  };
  LogCapture log;
  // The second round meets conversions already used by the first, including those that last
  // failed.
  for (int round = 0; round < 2; ++round) {
    const std::vector<std::string> results = convertAll();
    for (std::size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(results[i], cases[i].expected) << "round " << round << ", case " << i;
  }
  // Three of the ten texts cannot be converted, in two rounds: 6. The count is taken here because
  // the calls below log more failures.
  EXPECT_EQ(log.Count(LogSeverity::Error, kConversionFailed), 6);
  std::vector<std::string> onAnotherThread;
  // Joined at once, so the results are complete before they are read and the two threads never
  // convert at the same time.
  std::thread([&] { onAnotherThread = convertAll(); }).join();
  EXPECT_EQ(onAnotherThread, convertAll());
}
