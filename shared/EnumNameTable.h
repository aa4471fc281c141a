// A two-way table of enumeration names and values, built at run time from the source text of the
// enumeration ("A, B = 0x40, C = 'x',"): values follow strtol with base 0 or a quoted character;
// an item without '=' takes the previous value + 1. Read-only after construction.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class EnumNameTable {
 public:
  explicit EnumNameTable(const char* enumText);

  // The name of a value, or nullptr when the value has none.
  const std::string* NameOf(std::int32_t value) const;
  // The value of a name; an unknown name gives 0.
  std::int32_t ValueOf(const std::string& name) const;
  bool Contains(const std::string& name) const { return values.count(name) != 0; }

  const std::map<std::int32_t, std::string>& Names() const { return names; }
  const std::map<std::string, std::int32_t>& Values() const { return values; }

 private:
  std::map<std::int32_t, std::string> names;
  std::map<std::string, std::int32_t> values;
};
