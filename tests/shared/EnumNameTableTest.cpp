/*
 * Checks how the text of an enumeration body becomes two lookups, name to value and value to name.
 */
#include <gtest/gtest.h>

#include "shared/EnumNameTable.h"

namespace {

TEST(EnumNameTable, BuildsBothMapsFromEnumerationText) {
  // The comma at the end adds no sixth item.
  const EnumNameTable severities("Debug = 0, Info = 1, Normal = 2, Warning = 3, Error = 4,");
  EXPECT_EQ(severities.Names().size(), 5u);
  EXPECT_EQ(severities.Values().size(), 5u);
  ASSERT_NE(severities.NameOf(3), nullptr);
  EXPECT_EQ(*severities.NameOf(3), "Warning");
  EXPECT_EQ(severities.NameOf(5), nullptr);
  EXPECT_EQ(severities.ValueOf("Error"), 4);
  // 0 is also Debug's value, so ValueOf alone cannot tell an unknown name from a real zero.
  EXPECT_EQ(severities.ValueOf("Missing"), 0);
}

TEST(EnumNameTable, ValueRules) {
  // An item without a value takes the previous one plus 1: B is 0x40 = 64, so C is 65.
  const EnumNameTable table("A, B = 0x40, C, X = 'a', Y,  Z  , O = 010,,E");
  EXPECT_EQ(table.ValueOf("A"), 0);
  EXPECT_EQ(table.ValueOf("B"), 64);
  EXPECT_EQ(table.ValueOf("C"), 65);
  EXPECT_EQ(table.ValueOf("X"), 97);
  EXPECT_EQ(table.ValueOf("Y"), 98);
  EXPECT_EQ(table.ValueOf("Z"), 99);  // blanks around a name are dropped
  EXPECT_EQ(table.ValueOf("O"), 8);   // octal
  EXPECT_TRUE(table.Contains(""));    // an empty item adds the empty name with the next value
  EXPECT_EQ(table.ValueOf(""), 9);
  EXPECT_EQ(table.ValueOf("E"), 10);
}

TEST(EnumNameTable, LaterItemsReplaceEarlierOnes) {
  const EnumNameTable table("A = 1, B = 1, A = 2");
  EXPECT_EQ(*table.NameOf(1), "B");
  EXPECT_EQ(table.ValueOf("A"), 2);
  // A quote with no character after it counts as 0.
  const EnumNameTable quoteAtEnd("Q = '");
  EXPECT_EQ(quoteAtEnd.ValueOf("Q"), 0);
}

}  // namespace
