// KShootMap: a KSH chart text as read, before any interpretation. The header's key/value
// settings, the body's measures of note lines (each with the option lines read before it) and
// the chart's own effect definitions. Note characters and option values are kept as text; only
// the header values are converted to UTF-8, where their encoding could be established. The map
// owns all of its parts by value. A note line is stored in a few bytes (its option lines and any
// text after its lasers are kept beside it in its measure), so that a chart costs memory close to
// the size of its text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class BinaryStream;

// One option line, "key=value". Its texts are kept in its measure's optionText, the value right
// after the key: an option costs 12 bytes beside them, however short the line.
struct KShootOption {
  std::uint32_t keyStart = 0;
  std::uint32_t keyLength = 0;
  std::uint32_t valueLength = 0;
};

struct KShootLine {
  std::array<char, 4> buttons{};
  std::array<char, 2> fx{};
  std::array<char, 2> lasers{};
  // This line's option lines are options[firstOption, firstOption + optionCount) of its measure.
  std::uint32_t firstOption = 0;
  std::uint32_t optionCount = 0;
  // 0: nothing followed the two laser bytes; otherwise laserExtras[laserExtra - 1] of its measure.
  std::uint32_t laserExtra = 0;
};

struct KShootMeasure {
  std::vector<KShootLine> lines;
  std::vector<KShootOption> options;     // every line's option lines, in line order
  std::string optionText;                // the keys and values of options
  std::vector<std::string> laserExtras;  // whatever followed the two laser bytes of a line

  // Every option line since the note line before this one.
  std::span<const KShootOption> OptionsOf(const KShootLine& line) const {
    return std::span<const KShootOption>(options).subspan(line.firstOption, line.optionCount);
  }
  std::string_view KeyOf(const KShootOption& option) const {
    return std::string_view(optionText).substr(option.keyStart, option.keyLength);
  }
  std::string_view ValueOf(const KShootOption& option) const {
    return std::string_view(optionText)
        .substr(option.keyStart + option.keyLength, option.valueLength);
  }
  // Appends an option line; false when the measure's option texts would pass 4 GiB.
  bool AddOption(std::string_view key, std::string_view value);
  // Whatever followed the line's two laser bytes (empty for most lines).
  std::string_view LaserExtraOf(const KShootLine& line) const {
    return line.laserExtra == 0 ? std::string_view() : laserExtras[line.laserExtra - 1];
  }
};

struct KShootEffectDefinition {
  std::string name;
  std::map<std::string, std::string> parameters;
};

class KShootMap {
 public:
  // Longest line accepted. Real chart lines are a few dozen bytes; a line without an end after
  // this many bytes means the file is damaged or not a chart, and reading it whole would only
  // waste memory.
  static constexpr std::size_t MaxLineLength = 4 * 1024 * 1024;

  // Reads a chart from the stream's start into this (new) map. With metadataOnly only the header
  // is read. False when the text is not a well-formed chart: a header line without "=" (no
  // message), a note line with a bad field or a line longer than MaxLineLength (one line each,
  // naming the line number). What was read before the fault stays in the map. Malformed
  // definitions only log a Warning and reading goes on.
  bool Load(BinaryStream& stream, bool metadataOnly);

  std::map<std::string, std::string> settings;
  std::vector<KShootMeasure> measures;
  std::map<std::string, KShootEffectDefinition> filterDefinitions;
  std::map<std::string, KShootEffectDefinition> fxDefinitions;

 private:
  // The chart's text split at "\r\n" (a lone '\n' stays in its line), each line a view into the
  // text; a line without its end after MaxLineLength bytes is too long.
  class LineCursor {
   public:
    enum class Result { Line, End, TooLong };
    explicit LineCursor(std::string_view text) : text(text) {}
    Result Next(std::string_view& line);
    // When the next line is a usual note line, "bbbb|ff|ll" and its "\r\n", whose bytes leave
    // no doubt that Next and the parsing of a line would take it for a note line and nothing
    // else: moves past it and gives its first byte, in the text. Otherwise null, and the cursor
    // stays where it is.
    const char* NextUsualNoteLine();
    std::size_t Offset() const { return offset; }

   private:
    std::string_view text;
    std::size_t offset = 0;
  };

  bool LoadHeader(LineCursor& lines);
  void ConvertHeader(BinaryStream& stream);
  bool LoadBody(LineCursor& lines);
  // Appends the measure read (but the options from waitingFrom on, which wait for a note line)
  // at its exact size, and empties it for the next, the waiting options first.
  void KeepMeasure(KShootMeasure& measure, std::size_t waitingFrom);
  // Fills line from the text; what followed the lasers goes to the measure. False (logged) when
  // a field has the wrong length.
  bool ParseNoteLine(std::string_view text, KShootLine& line, KShootMeasure& measure);
  void ParseDefinition(const std::string& text);
  // The next line; false at the end of the text or after logging a line that is too long
  // (tooLong is then set).
  bool NextLine(LineCursor& lines, std::string_view& line, bool& tooLong);
  void CountLine();

  int lineCounter = 0;
};
