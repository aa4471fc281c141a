#include <gtest/gtest.h>

#include <string>

#include "shared/ControlEscape.h"

namespace {

TEST(ControlEscape, ControlsAndBrokenUtf8BecomeVisibleAndEveryCharacterElseStays) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain [text] 100% \\ C:\\songs", "plain [text] 100% \\ C:\\songs"},
      {"\xe6\x9b\xb2 \xe3\x82\xbf\xe3\x82\xa4\xe3\x83\x88\xe3\x83\xab",  // Japanese, kept
       "\xe6\x9b\xb2 \xe3\x82\xbf\xe3\x82\xa4\xe3\x83\x88\xe3\x83\xab"},
      {"\xf0\x9f\x8e\xb5 \xc2\xa0 \xef\xbf\xbd", "\xf0\x9f\x8e\xb5 \xc2\xa0 \xef\xbf\xbd"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"a\r\n[Error] forged\tcell", "a\\r\\n[Error] forged\\tcell"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"c1 \xc2\x9b"
       "31m \xc2\x80 \xc2\x9f",
       "c1 \\u009b31m \\u0080 \\u009f"},
      // Not UTF-8: a lone 8-bit control, a stray continuation, a cut sequence, an overlong
      // form, a surrogate, past U+10FFFF, a lead byte that is never valid.
      {"\x9b"
       "31m",
       "\\x9b31m"},
      {"\xbf!", "\\xbf!"},
      {"cut \xe6\x9b", "cut \\xe6\\x9b"},
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xff", "\\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string escaped = EscapeControlCharacters(c.text);
    EXPECT_EQ(escaped, c.expected);
    EXPECT_EQ(EscapeControlCharacters(escaped), escaped);  // escaping once is enough
  }
}

}  // namespace
