// Paths beyond the classic 260-unit limit of Windows and with non-ASCII components go through
// every file and folder call of the platform layer, and through the scanner on top of it.
#include <gtest/gtest.h>

#include "shared/FileScan.h"
#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"
#include "shared/platform/Utf.h"
#include "tests/support/TempFolder.h"

namespace {

// The folders, the two files, the listing and the scan share one deep path, so each step needs
// what the earlier ones made; the ASSERTs stop the test where going on would mean nothing.
TEST(PlatformLongPath, FilesAndFoldersPastTheClassicLimit) {
  TempFolder root;
  std::string folder = root.Path();
  for (int level = 0; level < 30; ++level) {
    // Counting from 100 keeps each name nine characters, so 30 levels add 270 before separators
    // and pass the limit however short the temporary root is. Folders are made one by one, each
    // inside a parent that exists.
    folder += PathUtil::Separator + std::string("level-") + std::to_string(100 + level);
    ASSERT_TRUE(Platform::CreateFolder(folder)) << folder.size();
  }
  folder += PathUtil::Separator + std::string("\xe6\x9b\xb2 \xc3\xa9t\xc3\xa9");  // 曲 été
  ASSERT_TRUE(Platform::CreateFolder(folder));
  // The length is taken in UTF-16 units, as the Windows limit is: the last component is nine bytes
  // in UTF-8 but only five units.
  ASSERT_GT(Utf8ToWide(folder).size(), 300u);
  EXPECT_TRUE(Platform::IsFolder(folder));
  EXPECT_FALSE(Platform::FolderIdentity(folder).empty());

  const std::string file = folder + PathUtil::Separator + "replay.urf";
  std::uint32_t error = 0;
  Platform::FileHandle handle = Platform::OpenFileForWriting(file, &error);
  ASSERT_NE(handle, Platform::InvalidFileHandle) << error;
  EXPECT_EQ(Platform::FileWrite(handle, "0123456789", 10), 10u);
  Platform::CloseFile(handle);
  EXPECT_TRUE(Platform::IsFile(file));
  EXPECT_NE(Platform::FileLastWriteTime(file), 0u);

  const std::string copy = folder + PathUtil::Separator + "copy.urf";
  ASSERT_TRUE(Platform::CopyFileTo(file, copy, true));
  handle = Platform::OpenFileForReading(copy, &error);
  ASSERT_NE(handle, Platform::InvalidFileHandle) << error;
  char bytes[16];
  EXPECT_EQ(Platform::FileRead(handle, bytes, sizeof bytes), 10u);
  EXPECT_EQ(std::string(bytes, 10), "0123456789");
  Platform::CloseFile(handle);

  std::vector<Platform::FolderItem> items;
  ASSERT_TRUE(Platform::ListFolder(folder, items));
  EXPECT_EQ(items.size(), 2u);

  // The scan is given only the short root and must descend 31 folders to reach both files.
  const std::vector<FileEntry> found = ScanFiles(root.Path(), "urf", true, nullptr);
  ASSERT_EQ(found.size(), 2u);
  for (const FileEntry& entry : found) EXPECT_EQ(PathUtil::FolderOf(entry.path), folder);
}

}  // namespace
