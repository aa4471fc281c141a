// printf-style formatting into a std::string, with no length limit. std::string arguments are
// passed as their text (c_str), enumerations as their underlying integer, every other argument as
// itself. Every format is checked by the compiler (FormatCheck.h). A text without arguments is no
// format: it comes back as it stands, a '%' in it included.
#pragma once

#include <string>

#include "shared/FormatCheck.h"

[[gnu::format(printf, 1, 2)]] std::string FormatStringRaw(const char* format, ...);

template <typename... Args>
std::string FormatString(FormatText<Args...> format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(format.Text());
  } else {
    return FormatStringRaw(format.Text(), format_detail::Pass(args)...);
  }
}
