#include <gtest/gtest.h>

#include "shared/platform/Utf.h"

namespace {

TEST(Utf, DecodesAndReplacesMalformedSequences) {
  EXPECT_EQ(Utf8ToWide("\xE2\x82"
                       "A"),
            (std::u16string{0xFFFD, u'A'}));
  EXPECT_EQ(Utf8ToWide("\x80"), (std::u16string{0xFFFD}));
  EXPECT_EQ(Utf8ToWide("\xFF"
                       "a"),
            (std::u16string{0xFFFD, u'a'}));
  EXPECT_EQ(Utf8ToWide("\xC3"), (std::u16string{0xFFFD}));
  // A lead byte while a sequence is open drops the open one without a replacement.
  EXPECT_EQ(Utf8ToWide("\xE2\xC3\xA9"), (std::u16string{0x00E9}));
  EXPECT_EQ(Utf8ToWide("h\xC3\xA9"), (std::u16string{u'h', 0x00E9}));
}

TEST(Utf, SurrogatePairsRoundTrip) {
  const std::string note = "\xF0\x9F\x8E\xB5";
  const std::u16string wide = Utf8ToWide(note);
  EXPECT_EQ(wide, (std::u16string{0xD83C, 0xDFB5}));
  EXPECT_EQ(WideToUtf8(wide), note);
}

TEST(Utf, EncodesUnitsAndLoneSurrogates) {
  EXPECT_EQ(WideToUtf8(u"a\u00e9\u65e5"), "a\xC3\xA9\xE6\x97\xA5");
  // A high surrogate followed by a non-low unit: both are written on their own.
  EXPECT_EQ(WideToUtf8(std::u16string{0xD800, u'A'}),
            "\xED\xA0\x80"
            "A");
  EXPECT_EQ(WideToUtf8(std::u16string{0xDC00}), "\xED\xB0\x80");
}

}  // namespace
