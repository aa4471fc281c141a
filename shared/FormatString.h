// printf-style formatting into a std::string, with no length limit. std::string arguments are
// passed as their text (c_str), every other argument as itself.
#pragma once

#include <string>
#include <type_traits>

std::string FormatStringRaw(const char* format, ...);

namespace format_detail {
template <typename T>
decltype(auto) Pass(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.c_str();
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(value);
  } else {
    return (value);
  }
}
}  // namespace format_detail

template <typename... Args>
std::string FormatString(const char* format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatStringRaw("%s", format);
  } else {
    return FormatStringRaw(format, format_detail::Pass(args)...);
  }
}
