// Publishing under a name the program chose: the next free name is taken, and nothing of a
// name already taken is ever replaced.
#include <gtest/gtest.h>

#include "shared/WholeFile.h"
#include "shared/platform/Platform.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TempFolder.h"

namespace {

// Number 1 leaves the name as it is; from 2 on, "_2" and so on goes before the last dot of the
// file name. A dot in a folder's name, as in "g.d", is no extension, whichever slash follows it.
TEST(WholeFile, NumberedNamesGoBeforeTheExtensionOfTheFileName) {
  const struct {
    const char* name;
    int number;
    const char* numbered;
  } cases[] = {
      {"/g/maps.db_2021-03-04_10-05-09.bak", 1, "/g/maps.db_2021-03-04_10-05-09.bak"},
      {"/g/maps.db_2021-03-04_10-05-09.bak", 2, "/g/maps.db_2021-03-04_10-05-09_2.bak"},
      {"/g/r/2021-03-04_10-05-09.urf", 12, "/g/r/2021-03-04_10-05-09_12.urf"},
      {"/g.d/noextension", 3, "/g.d/noextension_3"},
      {"C:\\g.d\\noextension", 3, "C:\\g.d\\noextension_3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WholeFile::NumberedName(c.name, c.number), c.numbered) << c.name << " " << c.number;
}

TEST(WholeFile, APublishedFileTakesTheNextFreeNameAndReplacesNothing) {
  TempFolder folder;
  const std::string name = folder.File("copy.bak");
  ASSERT_TRUE(WriteFileBytes(name, "first"));
  // A folder holds the second name, so a check for files alone would take it for free.
  ASSERT_TRUE(Platform::CreateFolder(folder.File("copy_2.bak")));
  for (const char* bytes : {"third", "fourth"}) {
    // Both rounds use the same temporary path, which publishing must vacate. "third" becomes
    // copy_3.bak, and "fourth" then finds that taken and becomes copy_4.bak.
    ASSERT_TRUE(WriteFileBytes(WholeFile::TemporaryPathFor(name), bytes));
    std::string published;
    ASSERT_TRUE(WholeFile::PublishUnderFreeName(name, &published));
    EXPECT_EQ(ReadFileBytes(published), bytes);
  }
  EXPECT_EQ(ReadFileBytes(name), "first");
  // The exact list also shows that no temporary file is left over.
  EXPECT_EQ(EntriesOf(folder.Path()),
            (std::vector<std::string>{"copy.bak", "copy_2.bak", "copy_3.bak", "copy_4.bak"}));
  EXPECT_FALSE(Platform::IsFile(WholeFile::TemporaryPathFor(name)));
}

}  // namespace
