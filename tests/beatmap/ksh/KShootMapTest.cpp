/*
 * Loads ksh texts into a KShootMap and checks the settings, measures, options, effect definitions
 * and log messages that come out. The text is read in order: an optional byte order mark, header
 * lines of the form key=value up to the first "--", then the body, where every further "--" closes
 * a measure. Header values are converted to UTF-8 when their encoding is recognised, while body
 * text stays as read. Load reports success as a flag, and several tests also look at what a failed
 * load left in the map.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "beatmap/ksh/KShootMap.h"
#include "shared/MemoryStream.h"
#include "tests/beatmap/ksh/KshFixture.h"
#include "tests/support/LogCapture.h"

namespace {

struct Parsed {
  bool ok;
  KShootMap map;
};

// The result outlives the reader and often the text too, as callers pass temporaries, so the map
// has to own the strings it keeps.
Parsed Parse(const std::string& text, bool metadataOnly = false) {
  Parsed parsed;
  MemoryReader reader(text);
  parsed.ok = parsed.map.Load(reader, metadataOnly);
  return parsed;
}

const char* const EncodingGuess = "Chart encoding is assumed to be ";

template <std::size_t N>
std::string Text(const std::array<char, N>& field) {
  // The fields are plain character arrays without a terminating zero, so the length is given
  // instead of searched for.
  return std::string(field.data(), N);
}

}  // namespace

TEST(KShootMapTest, ReadsHeaderMeasuresOptionsAndNoteFields) {
  LogCapture log;
  const Parsed parsed = Parse(
      KshChart({"t=120", "1000|02|0-", "0100|00|0-@(192", "--", "beat=3/4", "--", "0000|00|--",
                "--", "0001|00|--"},
               {"  title=abc  ", "   ", "// comment", "artist=a=b", "title = x", "title=second"}));
  ASSERT_TRUE(parsed.ok) << log.Dump();
  const KShootMap& map = parsed.map;
  // The indented "title=abc" falls under the same key, and for a repeated key the last value wins.
  EXPECT_EQ(map.settings.at("title"), "second");
  // Spaces next to the "=" are kept: "title = x" gives the key "title " and the value " x", apart
  // from "title".
  EXPECT_EQ(map.settings.at("title "), " x");
  // The line is split at its first "=", so further ones belong to the value.
  EXPECT_EQ(map.settings.at("artist"), "a=b");
  EXPECT_EQ(map.settings.size(), 3u);

  // Lines after the last "--" are dropped; the option before a "--" waits for the next note line.
  ASSERT_EQ(map.measures.size(), 3u);
  ASSERT_EQ(map.measures[0].lines.size(), 2u);
  EXPECT_TRUE(map.measures[1].lines.empty());
  ASSERT_EQ(map.measures[2].lines.size(), 1u);

  const KShootMeasure& measure = map.measures[0];
  const KShootLine& first = measure.lines[0];
  ASSERT_EQ(measure.OptionsOf(first).size(), 1u);
  // An option's key and value are looked up through the measure that holds the line, so an option
  // must be resolved with its own measure.
  EXPECT_EQ(measure.KeyOf(measure.OptionsOf(first)[0]), "t");
  EXPECT_EQ(measure.ValueOf(measure.OptionsOf(first)[0]), "120");
  EXPECT_EQ(Text(first.buttons), "1000");
  EXPECT_EQ(Text(first.fx), "02");
  EXPECT_EQ(Text(first.lasers), "0-");
  EXPECT_EQ(measure.LaserExtraOf(first), std::string());
  EXPECT_EQ(Text(measure.lines[1].lasers), "0-");
  // The first two characters after the second bar are the lasers; what follows them is kept apart,
  // as it stands.
  EXPECT_EQ(measure.LaserExtraOf(measure.lines[1]), "@(192");
  // An option belongs to the next note line alone: "t=120" is not repeated on the second line.
  EXPECT_TRUE(measure.OptionsOf(measure.lines[1]).empty());

  const KShootMeasure& last = map.measures[2];
  ASSERT_EQ(last.OptionsOf(last.lines[0]).size(), 1u);
  // "beat=3/4" was read while the empty measure was open, yet it is stored with the measure of the
  // line that took it.
  EXPECT_EQ(last.KeyOf(last.OptionsOf(last.lines[0])[0]), "beat");
  EXPECT_EQ(log.Count(LogSeverity::Info, std::string(EncodingGuess) + "UTF-8"), 1);
  EXPECT_EQ(log.Count(LogSeverity::Info, "Load KShootMap"), 2);  // the task's start and end
}

TEST(KShootMapTest, ByteOrderMarkSkipsEncodingGuess) {
  LogCapture log;
  const Parsed parsed = Parse("\xef\xbb\xbftitle=\x83\x65\r\n--\r\n");
  ASSERT_TRUE(parsed.ok);
  // These bytes are Shift-JIS text, but the mark settles the encoding, so they are neither
  // examined nor converted.
  EXPECT_EQ(parsed.map.settings.at("title"), "\x83\x65");
  EXPECT_FALSE(log.Contains("Chart encoding"));
}

TEST(KShootMapTest, ConvertsShiftJisHeaderButNotBody) {
  LogCapture log;
  const Parsed parsed =
      Parse(KshChart({"fx-l_se=\x83\x65", "0000|20|--", "--"},
                     {"title=\x83\x65\x83\x58\x83\x67", "artist=Someone", "t=120"}));
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(log.Count(LogSeverity::Info, std::string(EncodingGuess) + "CP932 (or ShiftJIS)"), 1);
  // Three characters of two bytes each become three of three bytes each in UTF-8.
  EXPECT_EQ(parsed.map.settings.at("title"), "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88");
  EXPECT_EQ(parsed.map.settings.at("artist"), "Someone");
  const KShootMeasure& measure = parsed.map.measures[0];
  // The body keeps its original bytes, so a sample name here can differ from the same name written
  // in the header.
  EXPECT_EQ(measure.ValueOf(measure.OptionsOf(measure.lines[0])[0]), "\x83\x65");
}

TEST(KShootMapTest, UnknownEncodingKeepsValuesAsRead) {
  LogCapture log;
  // The control byte 0x01 keeps the encoding from being recognised; that gives a warning and not a
  // failure.
  const Parsed parsed = Parse(KshChart({}, {"title=a\x01z"}));
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.map.settings.at("title"), "a\x01z");
  EXPECT_EQ(log.Count(LogSeverity::Warning, "Chart encoding couldn't be assumed. (Assuming UTF-8)"),
            1);
}

TEST(KShootMapTest, MetadataOnlyStopsAfterHeader) {
  const Parsed parsed =
      Parse(KshChart({"#define_fx a type=Gate", "0000|00|--", "--"}, {"title=x"}), true);
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.map.settings.at("title"), "x");
  // The definition and the note line both stand after the header's "--" and are never reached.
  EXPECT_TRUE(parsed.map.measures.empty());
  EXPECT_TRUE(parsed.map.fxDefinitions.empty());
}

TEST(KShootMapTest, HeaderLineWithoutEqualsFailsSilently) {
  LogCapture log;
  const Parsed parsed = Parse(KshLines({"artist=a", "title", "t=120", "--"}));
  EXPECT_FALSE(parsed.ok);
  // "artist" was stored before the bad line and stays; "t=120" after it is not read.
  EXPECT_EQ(parsed.map.settings.size(), 1u);
  EXPECT_EQ(log.Count(LogSeverity::Warning) + log.Count(LogSeverity::Error), 0) << log.Dump();

  // LF line ends make the whole file one header line.
  EXPECT_FALSE(Parse("title\nartist\n--\n").ok);
  const Parsed lf = Parse("title=a\nt=120\n--\n0000|00|--\n--\n");
  ASSERT_TRUE(lf.ok);
  EXPECT_EQ(lf.map.settings.at("title"), "a\nt=120\n--\n0000|00|--\n--\n");
  // The text ends without a line that is just "--", which still counts as a complete header with
  // no measures.
  EXPECT_TRUE(lf.map.measures.empty());
}

TEST(KShootMapTest, BadNoteLinesFailWithTheirLineNumber) {
  struct Case {
    std::string line;
    std::string message;
  };
  // Fields are checked from left to right and the first bad one is named: "0000|00" has buttons
  // and FX but no lasers, while "0000" has no bar to end its buttons. " --" closes no measure
  // because of its leading space, and is read as a note line.
  const std::vector<Case> cases = {
      {"000|00|--", "Invalid buttons at line 7"}, {"0000|0|--", "Invalid FX buttons at line 7"},
      {"0000|00|-", "Invalid lasers at line 7"},  {"0000|00", "Invalid lasers at line 7"},
      {"0000", "Invalid buttons at line 7"},      {" --", "Invalid buttons at line 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    // Header lines 1-3, body lines 4-6 (the empty lines are not counted), then the bad line.
    const Parsed parsed =
        Parse(KshChart({"0000|00|--", "", "--", "", "t=120", c.line, "--"}, {"title=a", "t=120"}));
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(log.Count(LogSeverity::Error, c.message), 1) << log.Dump();
    // The measure closed before the bad line stays in the map, so a caller must go by the result
    // and not by what the map holds.
    EXPECT_EQ(parsed.map.measures.size(), 1u);
  }
}

// Lines shaped like a usual note line, "bbbb|ff|ll", are read by what their bytes make them: a
// byte that marks an option, a comment, a definition or a field, or a lone line end, decides as
// on any other line, and the line numbers go on from there.
TEST(KShootMapTest, ALineShapedLikeANoteLineIsWhatItsBytesMakeIt) {
  enum class Kind { Note, Option, Ignored, Error };
  struct Case {
    std::string line;
    Kind kind;
    std::string first, second;  // Note: buttons and lasers; Option: key and value; Error: message
  };
  const std::vector<Case> cases = {
      {"1000|02|0o", Kind::Note, "1000", "0o"},
      {"/000|00|--", Kind::Note, "/000", "--"},
      {"00\r0|00|--", Kind::Note, "00\r0", "--"},
      {"00\n0|00|--", Kind::Note, "00\n0", "--"},
      {"10=0|00|--", Kind::Option, "10", "0|00|--"},
      {"1000|00|-=", Kind::Option, "1000|00|-", ""},
      {"//00|00|--", Kind::Ignored, "", ""},
      {";000|00|--", Kind::Ignored, "", ""},
      {"#000|00|--", Kind::Ignored, "", ""},
      {"0|00|00|--", Kind::Error, "Invalid buttons at line 6", ""},
      {"0000|0||--", Kind::Error, "Invalid FX buttons at line 6", ""},
      {"00\r\n|00|--", Kind::Error, "Invalid buttons at line 6", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    // Header lines 1-3 and "--", then the line on line 6, between two note lines.
    const Parsed parsed = Parse(KshChart({"1000|00|--", c.line, "0100|00|--", "0010|00|--", "--"}));
    if (c.kind == Kind::Error) {
      EXPECT_FALSE(parsed.ok);
      EXPECT_EQ(log.Count(LogSeverity::Error, c.first), 1) << log.Dump();
      continue;
    }
    ASSERT_TRUE(parsed.ok) << log.Dump();
    ASSERT_EQ(parsed.map.measures.size(), 1u);
    const KShootMeasure& measure = parsed.map.measures[0];
    // The three lines around the tested one are always read; a fourth appears only if the tested
    // one is a note line.
    ASSERT_EQ(measure.lines.size(), c.kind == Kind::Note ? 4u : 3u);
    EXPECT_EQ(Text(measure.lines.back().buttons), "0010");
    if (c.kind == Kind::Note) {
      EXPECT_EQ(Text(measure.lines[1].buttons), c.first);
      EXPECT_EQ(Text(measure.lines[1].lasers), c.second);
      EXPECT_TRUE(measure.LaserExtraOf(measure.lines[1]).empty());
    }
    if (c.kind == Kind::Option) {
      // An option is attached to the line that follows it, which is "0100|00|--" at index 1.
      const auto options = measure.OptionsOf(measure.lines[1]);
      ASSERT_EQ(options.size(), 1u);
      EXPECT_EQ(measure.KeyOf(options[0]), c.first);
      EXPECT_EQ(measure.ValueOf(options[0]), c.second);
    } else {
      // This looks at the measure's whole option list, so an option attached to whichever line
      // would be found.
      EXPECT_TRUE(measure.options.empty());
    }
  }
}

TEST(KShootMapTest, DefinitionsAndIgnoredLines) {
  LogCapture log;
  const Parsed parsed = Parse(
      KshChart({"#define_fx Twice type=Retrigger;waveLength=1/8", "#define_fx Twice type=Gate",
                "#define_filter Low type=LowPassFilter;freq=200", "#define_fx short",
                "#define_fx x a=b ", "#define_fx part a=1;b", "#define_fx trail a=1;",
                "#define_other name a=1", ";comment=with equals", "//t=999", "0000|00|--", "--"}));
  ASSERT_TRUE(parsed.ok) << log.Dump();
  const KShootMap& map = parsed.map;

  // "Twice", "part" and "trail" remain. "short" has no parameters and "x a=b " has a space at its
  // end, so both are dropped with a warning.
  ASSERT_EQ(map.fxDefinitions.size(), 3u);
  const KShootEffectDefinition& twice = map.fxDefinitions.at("Twice");
  EXPECT_EQ(twice.name, "Twice");
  // A second definition replaces the first one whole: waveLength is gone and not merged in.
  EXPECT_EQ(twice.parameters, (std::map<std::string, std::string>{{"type", "Gate"}}));
  // A bad parameter costs only itself: "part" keeps a=1 though "b" has no value, and "trail" keeps
  // its one parameter though an empty one follows.
  EXPECT_EQ(map.fxDefinitions.at("part").parameters.at("a"), "1");
  EXPECT_EQ(map.fxDefinitions.at("trail").parameters.size(), 1u);
  EXPECT_EQ(map.filterDefinitions.at("Low").parameters.at("freq"), "200");
  // The lines starting with ";" and "//" both hold an "=", but are comments and so leave no option
  // here.
  EXPECT_TRUE(map.measures[0].OptionsOf(map.measures[0].lines[0]).empty());

  EXPECT_EQ(log.Count(LogSeverity::Warning, "Invalid define found in ksh map @8: #define_fx short"),
            1);
  EXPECT_EQ(
      log.Count(LogSeverity::Warning, "Invalid define found in ksh map @9: #define_fx x a=b "), 1);
  EXPECT_EQ(log.Count(LogSeverity::Warning,
                      "Invalid parameter in custom effect definition for [part]@10: "
                      "\"#define_fx part a=1;b\""),
            1);
  EXPECT_EQ(log.Count(LogSeverity::Warning,
                      "Invalid parameter in custom effect definition for "
                      "[trail]@11"),
            1);
  EXPECT_EQ(log.Count(LogSeverity::Warning,
                      "Unkown define statement in ksh @12: \"#define_other name a=1\""),
            1);
}

TEST(KShootMapTest, RejectsAnOverlongLine) {
  LogCapture log;
  std::string text = KshLines({"title=a", "--"});
  text += std::string(KShootMap::MaxLineLength + 10, '0');
  EXPECT_FALSE(Parse(text).ok);
  EXPECT_EQ(log.Count(LogSeverity::Warning, "Chart line 3 is longer than"), 1) << log.Dump();
  // The limit holds in the header too, here on the very first line.
  EXPECT_FALSE(Parse(std::string(KShootMap::MaxLineLength + 10, 'a')).ok);
}

namespace {

// A stream that holds nothing at hand: the parser must copy the text out of it first.
class UnbufferedReader : public MemoryReader {
 public:
  explicit UnbufferedReader(const std::string& text) : MemoryReader(text) {}
  // With 0 as the result the pointer argument is left unset, so a caller may use it only for a
  // nonzero count.
  std::uint64_t Buffered(const std::uint8_t**) override { return 0; }
};

}  // namespace

// A line ends at "\r\n" only, which must come within its first MaxLineLength bytes; the last
// line needs no end. Read in place or copied out of a stream, the text gives the same map.
TEST(KShootMapTest, LinesEndAtCrLfWithinTheLengthLimit) {
  // A line's "\r\n" counts towards the limit: the key, max - 2 - key.size() letters and the two
  // end bytes make exactly max, which loads; one more letter fails. A last line without an end
  // must stay below max, so max - 1 bytes load and max bytes do not.
  const std::size_t max = KShootMap::MaxLineLength;
  const std::string key = "title=";
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    std::string title;
  } cases[] = {
      {"lone line feeds and returns", "title=a\rb\nc\r\r\n--\r\n", true, "a\rb\nc\r"},
      {"last line without an end", "title=a\r\n--", true, "a"},
      {"empty line first", "\r\ntitle=a\r\n--\r\n", true, "a"},
      {"end on the last byte allowed", key + std::string(max - 2 - key.size(), 'x') + "\r\n--\r\n",
       true, std::string(max - 2 - key.size(), 'x')},
      {"end one byte past it", key + std::string(max - 1 - key.size(), 'x') + "\r\n--\r\n", false,
       ""},
      {"last line just short of the limit", "--\r\n" + std::string(max - 1, ';'), true, ""},
      {"last line at the limit", "--\r\n" + std::string(max, ';'), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const Parsed inPlace = Parse(c.text);
    Parsed copied;
    UnbufferedReader reader(c.text);
    copied.ok = copied.map.Load(reader, false);
    EXPECT_EQ(inPlace.ok, c.ok);
    EXPECT_EQ(copied.ok, c.ok);
    // Both loads go into the same capture, so an overlong line is reported twice.
    EXPECT_EQ(log.Count(LogSeverity::Warning, "is longer than"), c.ok ? 0 : 2);
    if (!c.ok) continue;
    // A missing title is read as an empty string, because one case has a header without settings.
    const auto title = [](const Parsed& parsed) {
      const auto found = parsed.map.settings.find("title");
      return found == parsed.map.settings.end() ? std::string() : found->second;
    };
    if (!c.title.empty()) {
      EXPECT_EQ(title(inPlace), c.title);
    }
    EXPECT_EQ(title(copied), title(inPlace));
    EXPECT_EQ(copied.map.measures.size(), inPlace.map.measures.size());
  }
}
