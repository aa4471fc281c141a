#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "shared/FileScan.h"
#include "shared/PathUtil.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

std::vector<std::string> Names(const std::vector<FileEntry>& entries, const std::string& base) {
  std::vector<std::string> names;
  for (const FileEntry& entry : entries) {
    std::string name = PathUtil::RelativeTo(entry.path, base);
    std::replace(name.begin(), name.end(), PathUtil::Separator, '/');  // one form to compare
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScanFiles, RecursiveScanListsMatchingFilesAtAnyDepthNeverFolders) {
  TempFolder folder;
  WriteFileBytes(folder.File("top.urf"), "");
  WriteFileBytes(folder.File("a/one.urf"), "");
  WriteFileBytes(folder.File("a/b/two.urf"), "");
  WriteFileBytes(folder.File("a/b/upper.URF"), "");
  WriteFileBytes(folder.File("a/other.txt"), "");
  MakeFolders(folder.File("folder.urf"));
  const auto entries = ScanFiles(folder.Path(), ".urf", true, nullptr);
  EXPECT_EQ(Names(entries, folder.Path()),
            (std::vector<std::string>{"a/b/two.urf", "a/one.urf", "top.urf"}));
  for (const FileEntry& entry : entries) {
    EXPECT_EQ(entry.type, FileEntryType::File);
    EXPECT_TRUE(PathUtil::IsAbsolute(entry.path));
    EXPECT_GT(entry.lastWriteTime, UnixSecondsToFileTime(1600000000));
  }
  // Breadth-first: the top folder's file comes before the nested ones.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(PathUtil::RelativeTo(entries.front().path, folder.Path()), "top.urf");
}

// Each path is its folder and name normalised together, and the extension is the text after the
// name's last dot, whatever the root looks like and whatever the name holds.
TEST(ScanFiles, PathsAreTheNormalisedJoinAndTheExtensionIsTheLastDotsText) {
  TempFolder folder;
  struct Case {
    const char* name;
    bool listed;
  };
  std::vector<Case> cases = {{"plain.urf", true},  {"x.y.urf", true},    {"dots..urf", true},
                             {".urf", true},       {"upper.URF", false}, {"noext", false},
                             {"x.urf.txt", false}, {"urf", false}};
  // Names only POSIX allows: a backslash, a colon that could read as a drive.
  if (PathUtil::Separator == '/')
    cases.insert(cases.end(), {{"back\\slash.urf", true}, {"C:x.urf", true}});
  MakeFolders(folder.File("sub"));
  MakeFolders(folder.File("other"));
  // Not through File(), which would split the name at its backslash.
  for (const Case& c : cases) WriteFileBytes(folder.Path() + "/sub/" + c.name, "");
  for (const std::string& root :
       {folder.Path() + "/sub", folder.Path() + "/./other/../sub/", folder.Path() + "//sub"}) {
    SCOPED_TRACE(root);
    std::vector<std::string> expected;
    for (const Case& c : cases)
      if (c.listed) expected.push_back(PathUtil::Normalize(root + PathUtil::Separator + c.name));
    std::vector<std::string> found;
    for (const FileEntry& entry : ScanFiles(root, "urf", true, nullptr))
      found.push_back(entry.path);
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
  }
}

// Listed on threads, or without the times, a tree gives the serial scan's entries in the serial
// order with the same log lines, and the same times where they are looked up: folders of one
// depth many enough to be shared out, a link back to the top, a folder reached twice, a link to
// a file, and a folder that cannot be listed.
TEST(ScanFiles, ThreadsChangeNothingOfTheResult) {
  TempFolder folder;
  for (int i = 0; i < 130; ++i) {  // helper threads at each depth; two parts with two threads
    const std::string name = "d" + std::to_string(i);
    WriteFileBytes(folder.File(name + "/one.urf"), "");
    WriteFileBytes(folder.File(name + "/deeper/two.urf"), "");
  }
  std::error_code noLink;  // Windows may refuse links: the rest still compares
  std::filesystem::create_directory_symlink(folder.Path(), folder.File("d0/top"), noLink);
  std::filesystem::create_directory_symlink(folder.File("d2"), folder.File("d1/again"), noLink);
  std::filesystem::create_directory_symlink(folder.File("gone"), folder.File("d3/dangling"),
                                            noLink);
  std::filesystem::create_symlink(folder.File("d5/one.urf"), folder.File("d4/linked.urf"), noLink);
  WriteFileBytes(folder.File("locked/y.urf"), "");
  namespace fs = std::filesystem;
  fs::permissions(folder.File("locked"), fs::perms::none);

  auto scan = [&](int threads, bool withTimes, std::vector<std::string>& logLines) {
    LogCapture log;
    const std::vector<FileEntry> entries =
        ScanFiles(folder.Path(), "urf", true, nullptr, threads, withTimes);
    for (const LogCapture::Line& line : log.Lines()) logLines.push_back(line.message);
    return entries;
  };
  std::vector<std::string> serialLog;
  const std::vector<FileEntry> serial = scan(1, true, serialLog);
  EXPECT_GE(serial.size(), 260u);
  const struct {
    int threads;
    bool withTimes;
  } runs[] = {{2, true}, {4, true}, {16, true}, {1, false}, {4, false}};
  for (const auto& run : runs) {
    SCOPED_TRACE(testing::Message() << run.threads << (run.withTimes ? " timed" : " untimed"));
    std::vector<std::string> log;
    const std::vector<FileEntry> entries = scan(run.threads, run.withTimes, log);
    ASSERT_EQ(entries.size(), serial.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].path, serial[i].path) << i;
      EXPECT_TRUE(serial[i].timeKnown) << i;
      if (run.withTimes) EXPECT_TRUE(entries[i].timeKnown) << i;
      if (entries[i].timeKnown) {
        EXPECT_EQ(entries[i].lastWriteTime, serial[i].lastWriteTime) << i;
      } else {
        EXPECT_EQ(entries[i].lastWriteTime, 0u) << i;
      }
      EXPECT_EQ(entries[i].type, serial[i].type) << i;
    }
    EXPECT_EQ(log, serialLog);
  }
  fs::permissions(folder.File("locked"), fs::perms::owner_all);
}

TEST(ScanFiles, FlatScanWithoutExtensionListsFilesAndFolders) {
  TempFolder folder;
  WriteFileBytes(folder.File("file"), "");
  WriteFileBytes(folder.File("sub/inner"), "");
  const auto entries = ScanFiles(folder.Path(), "", false, nullptr);
  ASSERT_EQ(entries.size(), 2u);
  for (const FileEntry& entry : entries) {
    const bool isSub = PathUtil::RelativeTo(entry.path, folder.Path()) == "sub";
    EXPECT_EQ(entry.type, isSub ? FileEntryType::Folder : FileEntryType::File);
  }
}

TEST(ScanFiles, NotAFolderWarnsWithTheUnnormalisedPath) {
  LogCapture log;
  TempFolder folder;
  const std::string path = folder.Path() + "/./missing";
  EXPECT_TRUE(ScanFiles(path, "urf", true, nullptr).empty());
  EXPECT_EQ(
      log.Count(LogSeverity::Warning, "Can't run ScanFiles, \"" + path + "\" is not a folder"), 1);
}

TEST(ScanFiles, LinkCyclesEndAndUnreadableFoldersAreSkipped) {
  TempFolder folder;
  WriteFileBytes(folder.File("a/x.urf"), "");
  // Windows may refuse links to unprivileged users (and the C++ runtime there may not make
  // them); the scan must still find the file once.
  std::error_code noLink;
  std::filesystem::create_directory_symlink(folder.File("a"), folder.File("a/loop"), noLink);
  WriteFileBytes(folder.File("locked/y.urf"), "");
  namespace fs = std::filesystem;
  fs::permissions(folder.File("locked"), fs::perms::none);
  std::error_code denied;
  fs::directory_iterator probe(folder.File("locked"), denied);  // root reads it all the same
  const auto entries = ScanFiles(folder.Path(), "urf", true, nullptr);
  fs::permissions(folder.File("locked"), fs::perms::owner_all);
  std::vector<std::string> names = Names(entries, folder.Path());
  EXPECT_EQ(std::count(names.begin(), names.end(), "a/x.urf"), 1);
  if (denied) {
    EXPECT_EQ(std::count(names.begin(), names.end(), "locked/y.urf"), 0);
  }
}

TEST(ScanFiles, InterruptStopsTheScan) {
  TempFolder folder;
  WriteFileBytes(folder.File("x.urf"), "");
  const bool interrupt = true;
  EXPECT_TRUE(ScanFiles(folder.Path(), "urf", true, &interrupt).empty());
}

TEST(FileTime, ConvertsToUnixSeconds) {
  EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000ULL), 0);
  EXPECT_EQ(FileTimeToUnixSeconds(116444736000000000ULL + 15 * 10000000ULL + 9999999ULL), 15);
  EXPECT_EQ(FileTimeToUnixSeconds(UnixSecondsToFileTime(1700000000)), 1700000000);
}

}  // namespace
