/*
 * Checks path handling under the Windows and the POSIX rules in one build: the separator passed to
 * a call selects the rules, whatever platform the test runs on. The tables work on path text
 * alone, with folders that need not exist. Only the last test leaves the separator out and looks
 * at real files, those of the running test executable.
 */
#include <gtest/gtest.h>

#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"

namespace {

struct NormalizeCase {
  const char* input;
  char separator;
  const char* expected;
};

TEST(PathUtil, NormalizeCanonicalisesOnBothPlatforms) {
  // A ".." at the root is dropped, while one that leads out of a relative path is kept: in
  // "a/../../b" the first ".." cancels "a" and the second has nothing left to cancel, which gives
  // "../b". A separator at the end survives.
  const NormalizeCase cases[] = {
      {"C:/a/./b/../c", '\\', "C:\\a\\c"},
      {"C:\\game\\.\\replays", '\\', "C:\\game\\replays"},
      {"C:\\..\\a", '\\', "C:\\a"},
      {"C:\\a\\b\\", '\\', "C:\\a\\b\\"},
      {"\\\\server\\share\\x\\..\\y", '\\', "\\\\server\\share\\y"},
      {"/a/./b/../c", '/', "/a/c"},
      {"/game//replays/./x", '/', "/game/replays/x"},
      {"/../a", '/', "/a"},
      {"/", '/', "/"},
      {"a/../../b", '/', "../b"},
      // On POSIX a backslash is an ordinary file name character.
      {"/a\\b/c", '/', "/a\\b/c"},
  };
  for (const NormalizeCase& c : cases) {
    EXPECT_EQ(PathUtil::Normalize(c.input, c.separator), c.expected) << c.input;
  }
}

TEST(PathUtil, NormalizeHasNoLengthLimit) {
  std::string path = "/";
  // Gives 1 + 200 * 7 + 8 = 1409 characters, well past the 260 of Windows' MAX_PATH.
  for (int i = 0; i < 200; ++i) path += "folder/";
  path += "file.urf";
  EXPECT_EQ(PathUtil::Normalize(path, '/'), path);
}

struct AbsoluteCase {
  const char* path;
  bool windows;
  bool posix;
};

TEST(PathUtil, IsAbsoluteFollowsEachPlatformsRule) {
  // Under the Windows rule a drive counts only with a separator after it, and a network path does
  // not count as absolute.
  const AbsoluteCase cases[] = {
      {"C:", false, false},      {"C:\\", true, false},      {"\\\\server\\share", false, false},
      {"/usr/bin", false, true}, {"relative", false, false}, {"", false, false},
  };
  for (const AbsoluteCase& c : cases) {
    EXPECT_EQ(PathUtil::IsAbsolute(c.path, '\\'), c.windows) << c.path;
    EXPECT_EQ(PathUtil::IsAbsolute(c.path, '/'), c.posix) << c.path;
  }
}

TEST(PathUtil, MakeAbsoluteLeavesAbsolutePathsAndJoinsRelativeOnes) {
  // Nothing is normalised here: "..", "./" and a forward slash come through as given, so a caller
  // that compares paths has to call Normalize as well.
  EXPECT_EQ(PathUtil::MakeAbsoluteFrom("D:\\x\\..\\y", "C:\\game", '\\'), "D:\\x\\..\\y");
  EXPECT_EQ(PathUtil::MakeAbsoluteFrom("./replays", "C:\\game", '\\'), "C:\\game\\./replays");
  EXPECT_EQ(PathUtil::MakeAbsoluteFrom("./replays", "/game", '/'), "/game/./replays");
  EXPECT_EQ(PathUtil::MakeAbsoluteFrom("/abs", "/game", '/'), "/abs");
}

TEST(PathUtil, ExtensionOf) {
  // Only a dot after the last separator counts, so the one in "x.y" gives no extension, while a
  // name that starts with its only dot is all extension.
  const std::pair<const char*, const char*> windows[] = {
      {"C:\\x.y\\z", ""}, {"C:\\a\\b.c", "c"}, {"C:\\a\\.hidden", "hidden"}, {"C:\\a\\b.", ""}};
  for (const auto& [path, extension] : windows)
    EXPECT_EQ(PathUtil::ExtensionOf(path, '\\'), extension) << path;
  EXPECT_EQ(PathUtil::ExtensionOf("/x.y/z", '/'), "");
  EXPECT_EQ(PathUtil::ExtensionOf("/a/b.urf", '/'), "urf");
}

TEST(PathUtil, FolderOfSplitsAtTheLastSeparator) {
  std::string name = "untouched";
  // Without a separator the whole path comes back and the name is not written, so it still holds
  // what the caller put there.
  EXPECT_EQ(PathUtil::FolderOf("file.urf", &name, '/'), "file.urf");
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(PathUtil::FolderOf("C:\\a\\b.urf", &name, '\\'), "C:\\a");
  EXPECT_EQ(name, "b.urf");
  EXPECT_EQ(PathUtil::FolderOf("/a/b/c", nullptr, '/'), "/a/b");
}

struct RelativeCase {
  const char* path;
  const char* base;
  char separator;
  const char* expected;
};

TEST(PathUtil, RelativeTo) {
  // A path outside the base can come back unchanged, as on another drive, or shortened, as
  // "replays.old\x" to "old\x". A relative result is therefore no proof that the path lies below
  // the base.
  const RelativeCase cases[] = {
      {"C:\\game\\replays\\4f2a", "C:\\game\\replays", '\\', "4f2a"},
      {"C:\\game\\replays", "C:\\game\\replays", '\\', ""},
      {"D:\\other", "C:\\game\\replays", '\\', "D:\\other"},
      {"C:\\game\\replays.old\\x", "C:\\game\\replays", '\\', "old\\x"},
      {"C:\\game\\replays\\a\\b", "C:\\game\\replays", '\\', "a\\b"},
      {"/game/replays/4f2a", "/game/replays", '/', "4f2a"},
      {"/game/replays", "/game/replays", '/', ""},
      {"/game/replaysX/a", "/game/replays", '/', "replaysX/a"},
  };
  for (const RelativeCase& c : cases) {
    EXPECT_EQ(PathUtil::RelativeTo(c.path, c.base, c.separator), c.expected) << c.path;
  }
}

TEST(PathUtil, ExecutableAndBaseFolder) {
  const std::string executable = PathUtil::ExecutablePath();
  ASSERT_TRUE(PathUtil::IsAbsolute(executable));
  // Holds only while the folder comes without a separator at its end.
  EXPECT_EQ(PathUtil::ExecutableFolder() + PathUtil::Separator + PathUtil::ExecutableName(),
            executable);
  EXPECT_TRUE(Platform::IsFolder(PathUtil::ExecutableFolder()));
  EXPECT_TRUE(Platform::IsFile(executable));
  EXPECT_FALSE(Platform::IsFolder(executable));
}

}  // namespace
