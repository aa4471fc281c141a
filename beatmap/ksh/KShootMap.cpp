#include "beatmap/ksh/KShootMap.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "beatmap/ksh/KshText.h"
#include "beatmap/ksh/StringEncodingConverter.h"
#include "beatmap/ksh/StringEncodingDetector.h"
#include "shared/BinaryStream.h"
#include "shared/Logger.h"
#include "shared/TaskTimer.h"
#include "shared/TextUtil.h"

namespace {

// Splits at the first separator into key and value; false when there is none.
bool SplitKeyValue(std::string_view text, char separator, std::string& key, std::string& value) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  key.assign(text.substr(0, at));
  value.assign(text.substr(at + 1));
  return true;
}

// The bytes a usual note line may hold at each of its note places: none that ends a line, marks
// an option or splits fields, and, first in the line, none that begins a comment or a definition.
// A line with any other byte takes the general path, which gives the same for those accepted.
struct NoteByteTable {
  std::array<bool, 256> anywhere{};
  std::array<bool, 256> first{};
  constexpr NoteByteTable() {
    for (int byte = 0; byte < 256; ++byte) {
      anywhere[byte] = byte != '|' && byte != '=' && byte != '\r' && byte != '\n';
      first[byte] = anywhere[byte] && byte != '/' && byte != ';' && byte != '#';
    }
  }
};
constexpr NoteByteTable kNoteBytes;

}  // namespace

bool KShootMeasure::AddOption(std::string_view key, std::string_view value) {
  if (optionText.size() + key.size() + value.size() > UINT32_MAX) return false;
  KShootOption option;
  option.keyStart = static_cast<std::uint32_t>(optionText.size());
  option.keyLength = static_cast<std::uint32_t>(key.size());
  option.valueLength = static_cast<std::uint32_t>(value.size());
  optionText.append(key);
  optionText.append(value);
  options.push_back(option);
  return true;
}

void KShootMap::CountLine() {
  if (lineCounter < INT_MAX) ++lineCounter;
}

KShootMap::LineCursor::Result KShootMap::LineCursor::Next(std::string_view& line) {
  if (offset >= text.size()) return Result::End;
  const std::size_t left = text.size() - offset;
  // The line's end must be within its first MaxLineLength bytes, "\r\n" included.
  const std::size_t searched = std::min(left, MaxLineLength);
  const char* const start = text.data() + offset;
  for (std::size_t from = 0; from < searched;) {
    const void* found = std::memchr(start + from, '\n', searched - from);
    if (!found) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - start);
    if (at > 0 && start[at - 1] == '\r') {
      line = std::string_view(start, at - 1);
      offset += at + 1;
      return Result::Line;
    }
    from = at + 1;
  }
  if (left >= MaxLineLength) return Result::TooLong;
  // The last line, without an end.
  line = std::string_view(start, left);
  offset = text.size();
  return Result::Line;
}

const char* KShootMap::LineCursor::NextUsualNoteLine() {
  constexpr std::size_t kLength = 12;  // "bbbb|ff|ll\r\n"
  if (text.size() - offset < kLength) return nullptr;
  const auto* line = reinterpret_cast<const unsigned char*>(text.data() + offset);
  const bool usual = line[4] == '|' && line[7] == '|' && line[10] == '\r' && line[11] == '\n' &&
                     kNoteBytes.first[line[0]] & kNoteBytes.anywhere[line[1]] &
                         kNoteBytes.anywhere[line[2]] & kNoteBytes.anywhere[line[3]] &
                         kNoteBytes.anywhere[line[5]] & kNoteBytes.anywhere[line[6]] &
                         kNoteBytes.anywhere[line[8]] & kNoteBytes.anywhere[line[9]];
  if (!usual) return nullptr;
  offset += kLength;
  return reinterpret_cast<const char*>(line);
}

bool KShootMap::NextLine(LineCursor& lines, std::string_view& line, bool& tooLong) {
  switch (lines.Next(line)) {
    case LineCursor::Result::Line:
      return true;
    case LineCursor::Result::End:
      return false;
    case LineCursor::Result::TooLong:
      break;
  }
  tooLong = true;
  Logf("Chart line %d is longer than %u bytes: the file is damaged", LogSeverity::Warning,
       lineCounter < INT_MAX ? lineCounter + 1 : lineCounter, static_cast<unsigned>(MaxLineLength));
  return false;
}

bool KShootMap::Load(BinaryStream& stream, bool metadataOnly) {
  TaskTimer timer("Load KShootMap");

  std::uint8_t mark[3] = {0, 0, 0};
  const bool hasByteOrderMark =
      stream.Serialize(mark, 3) == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF;
  if (!hasByteOrderMark) stream.Seek(0);

  // The text is read in place when the stream holds it in memory (a chart read whole), and
  // otherwise copied out of the stream first.
  const std::uint64_t textStart = stream.Tell();
  const std::uint64_t textSize = stream.Remaining();
  const std::uint8_t* held = nullptr;
  std::string copy;
  std::string_view text;
  if (textSize > 0 && stream.Buffered(&held) >= textSize) {
    text =
        std::string_view(reinterpret_cast<const char*>(held), static_cast<std::size_t>(textSize));
  } else {
    copy.resize(static_cast<std::size_t>(textSize));
    std::uint64_t done = 0;
    while (done < textSize) {
      const auto piece =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(textSize - done, 1u << 30));
      const std::uint64_t read = stream.Serialize(copy.data() + done, piece);
      if (read == 0 || read > piece) break;
      done += read;
    }
    copy.resize(static_cast<std::size_t>(done));
    text = copy;
  }
  LineCursor lines(text);

  const bool headerRead = LoadHeader(lines);
  // The stream stands after the header, where the encoding's guess ends.
  stream.Seek(textStart + lines.Offset());
  if (!headerRead) return false;
  if (!hasByteOrderMark) ConvertHeader(stream);
  if (metadataOnly) return true;
  const bool bodyRead = LoadBody(lines);
  stream.Seek(textStart + lines.Offset());
  return bodyRead;
}

bool KShootMap::LoadHeader(LineCursor& lines) {
  std::string key, value;
  std::string_view line;
  bool tooLong = false;
  while (NextLine(lines, line, tooLong)) {
    CountLine();
    line = TrimmedBlanks(line);
    if (line == "--") break;
    if (line.empty() || line.starts_with("//")) continue;
    if (!SplitKeyValue(line, '=', key, value)) return false;
    settings[key] = value;
  }
  return !tooLong;
}

void KShootMap::ConvertHeader(BinaryStream& stream) {
  const StringEncoding encoding = StringEncodingDetector::Detect(stream, 0, stream.Tell());
  if (encoding == StringEncoding::Unknown) {
    Log("Chart encoding couldn't be assumed. (Assuming UTF-8)", LogSeverity::Warning);
    return;
  }
  Logf("Chart encoding is assumed to be %s", LogSeverity::Info, GetStringEncodingName(encoding));
  for (auto& [key, value] : settings) {
    if (!value.empty()) value = StringEncodingConverter::ToUTF8(encoding, value);
  }
}

bool KShootMap::LoadBody(LineCursor& lines) {
  // The measure being read. Its lists are working buffers, reused from measure to measure: each
  // finished measure is kept as an exact copy, one allocation a list, none for growing them.
  KShootMeasure measure;
  // Options since the last note line: measure.options from here on. They belong to the next
  // note line, which may be in a later measure.
  std::size_t waitingFrom = 0;
  std::string_view line;
  bool tooLong = false;
  // A note line takes the options that wait for it.
  auto takeWaitingOptions = [&measure, &waitingFrom](KShootLine& noteLine) {
    noteLine.firstOption = static_cast<std::uint32_t>(waitingFrom);
    noteLine.optionCount = static_cast<std::uint32_t>(measure.options.size() - waitingFrom);
    waitingFrom = measure.options.size();
  };
  for (;;) {
    // Nearly every line of a chart is a usual note line: read in place, it is what the general
    // path below would make of it.
    // Its bytes are copied from the text itself: read back from a copy made aside, they would
    // wait for the copy's small stores to land.
    if (const char* notes = lines.NextUsualNoteLine()) {
      CountLine();
      KShootLine& noteLine = measure.lines.emplace_back();
      std::memcpy(noteLine.buttons.data(), notes, 4);
      std::memcpy(noteLine.fx.data(), notes + 5, 2);
      std::memcpy(noteLine.lasers.data(), notes + 8, 2);
      takeWaitingOptions(noteLine);
      continue;
    }
    if (!NextLine(lines, line, tooLong)) break;
    if (line.empty()) continue;
    CountLine();
    if (line == "--") {
      KeepMeasure(measure, waitingFrom);
      waitingFrom = 0;
      continue;
    }
    if (line.starts_with("//") || line[0] == ';') continue;
    if (line[0] == '#') {
      ParseDefinition(std::string(line));
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      if (!measure.AddOption(line.substr(0, equals), line.substr(equals + 1))) {
        Logf("Chart line %d holds more option text than a measure can", LogSeverity::Warning,
             lineCounter);
        return false;
      }
      continue;
    }
    // Filled in place: a line built aside and copied in whole would be read back before its
    // small stores have landed, which stalls.
    KShootLine& noteLine = measure.lines.emplace_back();
    if (!ParseNoteLine(line, noteLine, measure)) return false;
    takeWaitingOptions(noteLine);
  }
  // Lines after the last "--" belong to no closed measure and are dropped.
  return !tooLong;
}

void KShootMap::KeepMeasure(KShootMeasure& measure, std::size_t waitingFrom) {
  const std::size_t waitingText = waitingFrom < measure.options.size()
                                      ? measure.options[waitingFrom].keyStart
                                      : measure.optionText.size();
  KShootMeasure& kept = measures.emplace_back();
  kept.lines.assign(measure.lines.begin(), measure.lines.end());
  kept.options.assign(measure.options.begin(), measure.options.begin() + waitingFrom);
  kept.optionText.assign(measure.optionText, 0, waitingText);
  kept.laserExtras = std::move(measure.laserExtras);
  // What waits for the next note line moves to the front of the buffers.
  measure.options.erase(measure.options.begin(), measure.options.begin() + waitingFrom);
  for (KShootOption& option : measure.options)
    option.keyStart -= static_cast<std::uint32_t>(waitingText);
  measure.optionText.erase(0, waitingText);
  measure.lines.clear();
  measure.laserExtras.clear();
}

bool KShootMap::ParseNoteLine(std::string_view text, KShootLine& line, KShootMeasure& measure) {
  // A missing "|" leaves the later fields empty, which the length checks below then reject.
  const std::size_t npos = std::string_view::npos;
  std::size_t firstBar = 4, secondBar = 7;
  // Nearly every line is "bbbb|ff|ll": its bars are where they must be, with none before them.
  const bool usual = text.size() >= 8 && text[4] == '|' && text[7] == '|' && text[0] != '|' &&
                     text[1] != '|' && text[2] != '|' && text[3] != '|' && text[5] != '|' &&
                     text[6] != '|';
  if (!usual) {
    firstBar = text.find('|');
    secondBar = firstBar == npos ? npos : text.find('|', firstBar + 1);
  }
  const std::size_t buttons = firstBar == npos ? 0 : firstBar;
  const std::size_t fx = firstBar == npos    ? 0
                         : secondBar == npos ? text.size() - firstBar - 1
                                             : secondBar - firstBar - 1;
  const std::size_t lasers = secondBar == npos ? 0 : text.size() - secondBar - 1;
  if (buttons != 4) {
    Logf("Invalid buttons at line %d", LogSeverity::Error, lineCounter);
    return false;
  }
  if (fx != 2) {
    Logf("Invalid FX buttons at line %d", LogSeverity::Error, lineCounter);
    return false;
  }
  if (lasers < 2) {
    Logf("Invalid lasers at line %d", LogSeverity::Error, lineCounter);
    return false;
  }
  text.copy(line.buttons.data(), 4, 0);
  text.copy(line.fx.data(), 2, firstBar + 1);
  text.copy(line.lasers.data(), 2, secondBar + 1);
  if (lasers > 2) {
    measure.laserExtras.emplace_back(text.substr(secondBar + 3));
    line.laserExtra = static_cast<std::uint32_t>(measure.laserExtras.size());
  }
  return true;
}

void KShootMap::ParseDefinition(const std::string& text) {
  const std::vector<std::string> words = TextUtil::SplitAll(text, " ");
  if (words.size() != 3) {
    Logf("Invalid define found in ksh map @%d: %s", LogSeverity::Warning, lineCounter, text);
    return;
  }
  KShootEffectDefinition definition;
  definition.name = words[1];
  std::string key, value;
  for (const std::string& item : TextUtil::SplitAll(words[2], ";")) {
    if (!SplitKeyValue(item, '=', key, value)) {
      Logf("Invalid parameter in custom effect definition for [%s]@%d: \"%s\"",
           LogSeverity::Warning, definition.name, lineCounter, text);
      continue;
    }
    definition.parameters[key] = value;
  }
  if (words[0] == "#define_fx") {
    fxDefinitions[definition.name] = std::move(definition);
  } else if (words[0] == "#define_filter") {
    filterDefinitions[definition.name] = std::move(definition);
  } else {
    Logf("Unkown define statement in ksh @%d: \"%s\"", LogSeverity::Warning, lineCounter, text);
  }
}
