/*
 * Splits the enumeration text at commas and enters each item in two maps, one by value and one by
 * name, which the lookups then search. For example, "A, B = 0x40, C" gives A 0, B 64 and C 65.
 */
#include "shared/EnumNameTable.h"

#include <cstdlib>

namespace {

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::int32_t ParseValue(const std::string& valueText) {
  const std::size_t quote = valueText.find('\'');
  if (quote != std::string::npos) {
    if (quote + 1 >= valueText.size()) return 0;
    return static_cast<std::int8_t>(valueText[quote + 1]);
  }
  // Base 0 lets the prefix choose the base: "0x40" gives 64, "010" gives 8. Text without a number
  // gives 0.
  return static_cast<std::int32_t>(std::strtol(valueText.c_str(), nullptr, 0));
}

}  // namespace

EnumNameTable::EnumNameTable(const char* enumText) {
  std::string rest = enumText ? enumText : "";
  std::int32_t next = 0;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string item = comma == std::string::npos ? rest : rest.substr(0, comma);
    std::string name;
    std::int32_t value;
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos) {
      name = item.substr(0, equals);
      value = ParseValue(item.substr(equals + 1));
    } else {
      name = item;
      value = next;
    }
    // Past the largest int32 the next value wraps to the smallest, without overflowing.
    next = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
    name = TrimBlanks(name);
    // When two names share a value, the later one replaces the earlier here, while both stay in
    // values.
    names[value] = name;
    values[name] = value;
    if (comma == std::string::npos) break;
    // After a comma that ends the text, rest is empty and the loop stops without adding a nameless
    // item.
    rest = rest.substr(comma + 1);
  }
}

const std::string* EnumNameTable::NameOf(std::int32_t value) const {
  const auto found = names.find(value);
  return found == names.end() ? nullptr : &found->second;
}

std::int32_t EnumNameTable::ValueOf(const std::string& name) const {
  const auto found = values.find(name);
  return found == values.end() ? 0 : found->second;
}
