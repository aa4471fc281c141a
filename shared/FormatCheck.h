// The compile-time check of the printf-style formats of FormatString and Logf. A FormatText is
// built from a format text the compiler can see and checks it against the argument types: a
// conversion whose argument printf would read as another type, a missing or a surplus argument,
// and a conversion outside the checked set (positional arguments, %n, wide characters) stop the
// build. Arguments are checked as FormatString passes them: std::string as
// its text (c_str), an enumeration as its underlying integer, everything else as itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace format_detail {

// How an argument reaches printf.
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

// What printf reads for an argument, once Pass and the default promotions have been applied.
// Integers are told apart by rank, not size, so that %ld with a 64-bit integer fails on Linux as
// it would misread on Windows; signedness is left free, as printf prints either.
enum class ArgKind : std::uint8_t { Int, Long, LongLong, Double, LongDouble, Text, Pointer, Other };

template <typename T>
consteval ArgKind KindOf() {
  using Passed = std::decay_t<decltype(Pass(std::declval<const T&>()))>;
  if constexpr (std::is_same_v<Passed, const char*> || std::is_same_v<Passed, char*>) {
    return ArgKind::Text;
  } else if constexpr (std::is_pointer_v<Passed>) {
    return ArgKind::Pointer;
  } else if constexpr (std::is_same_v<Passed, bool>) {
    return ArgKind::Int;
  } else if constexpr (std::is_integral_v<Passed>) {
    using Unsigned = std::make_unsigned_t<Passed>;
    if constexpr (std::is_same_v<Unsigned, unsigned long>) return ArgKind::Long;
    if constexpr (std::is_same_v<Unsigned, unsigned long long>) return ArgKind::LongLong;
    return sizeof(Passed) <= sizeof(int) ? ArgKind::Int : ArgKind::Other;
  } else if constexpr (std::is_same_v<Passed, float> || std::is_same_v<Passed, double>) {
    return ArgKind::Double;
  } else if constexpr (std::is_same_v<Passed, long double>) {
    return ArgKind::LongDouble;
  } else {
    return ArgKind::Other;
  }
}

// Never defined: a format check that calls one cannot finish at compile time, and the build stops
// with the function's name as the reason.
void FormatArgumentHasTheWrongType();
void FormatHasTooFewArguments();
void FormatHasTooManyArguments();
void FormatConversionIsNotChecked();

// printf's length modifiers: hh, h, l, ll, j, z, t and L (Wide, the long double one).
enum class Length : std::uint8_t { None, Char, Short, Long, LongLong, Max, Size, Ptrdiff, Wide };

// Reads a length modifier, if one stands at p, and moves past it.
consteval Length ReadLength(const char*& p) {
  constexpr struct {
    char letter;
    Length single;
    Length doubled;  // the modifier written twice, where that is one
  } Modifiers[] = {
      {'h', Length::Short, Length::Char},   {'l', Length::Long, Length::LongLong},
      {'j', Length::Max, Length::None},     {'z', Length::Size, Length::None},
      {'t', Length::Ptrdiff, Length::None}, {'L', Length::Wide, Length::None},
  };
  for (const auto& modifier : Modifiers) {
    if (*p != modifier.letter) continue;
    ++p;
    if (modifier.doubled != Length::None && *p == modifier.letter) {
      ++p;
      return modifier.doubled;
    }
    return modifier.single;
  }
  return Length::None;
}

consteval ArgKind IntegerKind(Length length) {
  switch (length) {
    case Length::None:
    case Length::Char:
    case Length::Short:
      return ArgKind::Int;
    case Length::Long:
      return ArgKind::Long;
    case Length::LongLong:
      return ArgKind::LongLong;
    case Length::Max:
      return KindOf<std::intmax_t>();
    case Length::Size:
      return KindOf<std::size_t>();
    case Length::Ptrdiff:
      return KindOf<std::ptrdiff_t>();
    case Length::Wide:
      break;
  }
  FormatConversionIsNotChecked();
  return ArgKind::Other;
}

// The kind of argument a conversion reads.
consteval ArgKind ConversionKind(char conversion, Length length) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      return IntegerKind(length);
    case 'c':
      if (length == Length::None) return ArgKind::Int;
      break;
    case 's':
      if (length == Length::None) return ArgKind::Text;
      break;
    case 'p':
      if (length == Length::None) return ArgKind::Pointer;
      break;
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      if (length == Length::None || length == Length::Long) return ArgKind::Double;
      if (length == Length::Wide) return ArgKind::LongDouble;
      break;
  }
  FormatConversionIsNotChecked();
  return ArgKind::Other;
}

consteval void Consume(ArgKind expected, const ArgKind* kinds, std::size_t count,
                       std::size_t& next) {
  if (next == count) FormatHasTooFewArguments();
  const ArgKind given = kinds[next++];
  // %p prints any pointer, a text's too.
  if (given != expected && !(expected == ArgKind::Pointer && given == ArgKind::Text)) {
    FormatArgumentHasTheWrongType();
  }
}

consteval bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A field width or precision: digits, or '*', which reads an int argument.
consteval void SkipCount(const char*& p, const ArgKind* kinds, std::size_t count,
                         std::size_t& next) {
  if (*p == '*') {
    ++p;
    Consume(ArgKind::Int, kinds, count, next);
    return;
  }
  while (IsDigit(*p)) ++p;
}

consteval void CheckFormat(const char* format, const ArgKind* kinds, std::size_t count) {
  std::size_t next = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') ++p;
    SkipCount(p, kinds, count, next);
    if (*p == '.') {
      ++p;
      SkipCount(p, kinds, count, next);
    }
    const Length length = ReadLength(p);
    Consume(ConversionKind(*p, length), kinds, count, next);
  }
  if (next != count) FormatHasTooManyArguments();
}

// A format checked against the argument types Args (with none, a text taken literally). Built
// only at compile time from a text the compiler can see, a literal or a constexpr text; once
// built it can be handed on as it is.
template <typename... Args>
class CheckedFormat {
 public:
  // Implicit, so that a call reads Logf("...", ...) as it always has.
  consteval CheckedFormat(const char* format) : text(format) {
    if constexpr (sizeof...(Args) > 0) {
      constexpr ArgKind kinds[] = {KindOf<Args>()...};
      CheckFormat(format, kinds, sizeof...(Args));
    }
  }

  const char* Text() const { return text; }

 private:
  const char* text;
};

}  // namespace format_detail

// The format parameter of FormatString and Logf (and of helpers that hand a format on): its
// arguments' types come from the call's other arguments, never from the text.
template <typename... Args>
using FormatText = format_detail::CheckedFormat<std::type_identity_t<Args>...>;
