// KShootMap: a KSH chart text as read, before any interpretation. The header's key/value
// settings, the body's measures of note lines (each with the option lines read before it) and
// the chart's own effect definitions. Note characters and option values are kept as text; only
// the header values are converted to UTF-8, where their encoding could be established. The map
// owns all of its parts by value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class BinaryStream;

struct KShootOption {
  std::string key;
  std::string value;
};

struct KShootLine {
  std::vector<KShootOption> options;  // every option line since the previous note line
  std::string buttons;                // exactly 4 bytes
  std::string fx;                     // exactly 2 bytes
  std::string lasers;                 // exactly 2 bytes
  std::string laserExtra;             // whatever followed the two laser bytes
};

struct KShootMeasure {
  std::vector<KShootLine> lines;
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
  bool LoadHeader(BinaryStream& stream);
  void ConvertHeader(BinaryStream& stream);
  bool LoadBody(BinaryStream& stream);
  bool ParseNoteLine(const std::string& text, KShootLine& line);
  void ParseDefinition(const std::string& text);
  // Reads the next line; false at the end of the stream or after logging a line that is too long
  // (tooLong is then set).
  bool NextLine(BinaryStream& stream, std::string& line, bool& tooLong);
  void CountLine();

  int lineCounter = 0;
};
