// Small helpers for KSH chart texts in tests: lines joined with CR LF, a chart made of a header
// and body lines, loading through a MemoryReader, and picking records of one type out of a
// loaded Beatmap.
#pragma once

#include <string>
#include <vector>

#include "beatmap/Beatmap.h"
#include "shared/MemoryStream.h"

// Each line followed by CR LF.
inline std::string KshLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The header lines, "--", then the body lines (which close their own measures with "--").
inline std::string KshChart(const std::vector<std::string>& body,
                            const std::vector<std::string>& header = {"title=Test", "t=120",
                                                                      "o=0"}) {
  return KshLines(header) + "--\r\n" + KshLines(body);
}

// A measure of the given note lines, closed by "--".
inline std::vector<std::string> Measure(const std::vector<std::string>& lines) {
  std::vector<std::string> measure = lines;
  measure.push_back("--");
  return measure;
}

// n copies of one note line, closed by "--".
inline std::vector<std::string> Measure(int count, const std::string& line = "0000|00|--") {
  return Measure(std::vector<std::string>(count, line));
}

inline std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline bool LoadKshText(const std::string& text, Beatmap& beatmap, bool metadataOnly = false) {
  MemoryReader reader(text);
  return beatmap.LoadKsh(reader, metadataOnly);
}

template <typename T>
std::vector<const T*> ObjectsOf(const Beatmap& beatmap) {
  std::vector<const T*> found;
  for (const auto& object : beatmap.GetObjects())
    if (const T* record = object->template As<T>()) found.push_back(record);
  return found;
}
