#include "beatmap/ksh/KShootMap.h"

#include <climits>

#include "beatmap/ksh/KshText.h"
#include "beatmap/ksh/StringEncodingConverter.h"
#include "beatmap/ksh/StringEncodingDetector.h"
#include "shared/BinaryStream.h"
#include "shared/Logger.h"
#include "shared/TaskTimer.h"
#include "shared/TextUtil.h"

namespace {

const std::string LineEnd = "\r\n";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Splits at the first separator into key and value; false when there is none.
bool SplitKeyValue(const std::string& text, char separator, std::string& key, std::string& value) {
  const std::size_t at = text.find(separator);
  if (at == std::string::npos) return false;
  key.assign(text, 0, at);
  value.assign(text, at + 1, std::string::npos);
  return true;
}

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

const std::string& KShootMeasure::LaserExtraOf(const KShootLine& line) const {
  static const std::string none;
  return line.laserExtra == 0 ? none : laserExtras[line.laserExtra - 1];
}

void KShootMap::CountLine() {
  if (lineCounter < INT_MAX) ++lineCounter;
}

bool KShootMap::NextLine(BinaryStream& stream, std::string& line, bool& tooLong) {
  switch (TextUtil::ReadLineBounded(stream, line, LineEnd, MaxLineLength)) {
    case TextUtil::ReadLineResult::Line:
      return true;
    case TextUtil::ReadLineResult::End:
      return false;
    case TextUtil::ReadLineResult::TooLong:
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

  if (!LoadHeader(stream)) return false;
  if (!hasByteOrderMark) ConvertHeader(stream);
  if (metadataOnly) return true;
  return LoadBody(stream);
}

bool KShootMap::LoadHeader(BinaryStream& stream) {
  std::string line, key, value;
  bool tooLong = false;
  while (NextLine(stream, line, tooLong)) {
    CountLine();
    TrimBlanks(line);
    if (line == "--") break;
    if (line.empty() || StartsWith(line, "//")) continue;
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

bool KShootMap::LoadBody(BinaryStream& stream) {
  // The measure being read. Its lists are working buffers, reused from measure to measure: each
  // finished measure is kept as an exact copy, one allocation a list, none for growing them.
  KShootMeasure measure;
  // Options since the last note line: measure.options from here on. They belong to the next
  // note line, which may be in a later measure.
  std::size_t waitingFrom = 0;
  std::string line;
  bool tooLong = false;
  while (NextLine(stream, line, tooLong)) {
    if (line.empty()) continue;
    CountLine();
    if (line == "--") {
      KeepMeasure(measure, waitingFrom);
      waitingFrom = 0;
      continue;
    }
    if (StartsWith(line, "//") || line[0] == ';') continue;
    if (line[0] == '#') {
      ParseDefinition(line);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      const std::string_view text(line);
      if (!measure.AddOption(text.substr(0, equals), text.substr(equals + 1))) {
        Logf("Chart line %d holds more option text than a measure can", LogSeverity::Warning,
             lineCounter);
        return false;
      }
      continue;
    }
    KShootLine noteLine;
    if (!ParseNoteLine(line, noteLine, measure)) return false;
    noteLine.firstOption = static_cast<std::uint32_t>(waitingFrom);
    noteLine.optionCount = static_cast<std::uint32_t>(measure.options.size() - waitingFrom);
    waitingFrom = measure.options.size();
    measure.lines.push_back(noteLine);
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

bool KShootMap::ParseNoteLine(const std::string& text, KShootLine& line, KShootMeasure& measure) {
  // A missing "|" leaves the later fields empty, which the length checks below then reject.
  const std::size_t npos = std::string::npos;
  const std::size_t firstBar = text.find('|');
  const std::size_t secondBar = firstBar == npos ? npos : text.find('|', firstBar + 1);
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
    measure.laserExtras.push_back(text.substr(secondBar + 3));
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
