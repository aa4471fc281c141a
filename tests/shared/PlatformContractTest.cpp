// The contract every platform file must keep; passes on whichever one is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>

#include "shared/PathUtil.h"
#include "shared/platform/Platform.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
TEST(Platform, RenameWithoutReplacingLeavesAnythingOfTheNewNameAlone) {
  TempFolder folder;
  const std::string from = folder.File("new");
  ASSERT_TRUE(WriteFileBytes(from, "new"));
  ASSERT_TRUE(WriteFileBytes(folder.File("kept"), "kept"));
  ASSERT_TRUE(Platform::CreateFolder(folder.File("folder")));
  for (const char* taken : {"kept", "folder"}) {
    SCOPED_TRACE(taken);
    std::uint32_t error = 0;
    EXPECT_FALSE(Platform::RenameFileNoReplace(from, folder.File(taken), &error));
    EXPECT_TRUE(Platform::IsAlreadyExistsError(error)) << Platform::ErrorText(error);
    EXPECT_EQ(ReadFileBytes(from), "new");
  }
  EXPECT_EQ(ReadFileBytes(folder.File("kept")), "kept");
  std::uint32_t error = 0;
  EXPECT_TRUE(Platform::RenameFileNoReplace(from, folder.File("free"), &error));
  EXPECT_EQ(ReadFileBytes(folder.File("free")), "new");
  EXPECT_FALSE(Platform::IsFile(from));
  EXPECT_FALSE(Platform::RenameFileNoReplace(from, folder.File("other"), &error));
  EXPECT_FALSE(Platform::IsAlreadyExistsError(error));
}

TEST(Platform, FilesFoldersAndTimes) {
  TempFolder folder;
  const std::string path = folder.File("f.bin");
  std::uint32_t error = 0;
  Platform::FileHandle file = Platform::OpenFileForWriting(path, &error);
  ASSERT_NE(file, Platform::InvalidFileHandle);
  EXPECT_EQ(Platform::FileWrite(file, "abcdef", 6), 6u);
  Platform::CloseFile(file);

  // What the open learns of the file is what looking at it says.
  Platform::OpenedFileFacts facts;
  file = Platform::OpenFileForReading(path, &error, &facts);
  ASSERT_NE(file, Platform::InvalidFileHandle);
  EXPECT_EQ(facts.size, 6u);
  EXPECT_EQ(facts.lastWriteTime, Platform::FileLastWriteTime(path));
  EXPECT_EQ(Platform::FileSize(file), 6u);
  ASSERT_TRUE(Platform::FileSeek(file, 2));
  char buffer[8];
  EXPECT_EQ(Platform::FileRead(file, buffer, 8), 4u);
  EXPECT_EQ(Platform::FileTell(file), 6u);
  Platform::CloseFile(file);

  EXPECT_EQ(Platform::OpenFileForReading(folder.File("none"), &error), Platform::InvalidFileHandle);
  EXPECT_NE(error, 0u);
  EXPECT_FALSE(Platform::ErrorText(error).empty());

  EXPECT_TRUE(Platform::CreateFolder(folder.File("sub")));
  EXPECT_FALSE(Platform::CreateFolder(folder.File("sub")));
  EXPECT_TRUE(Platform::IsFolder(folder.File("sub")));
  EXPECT_TRUE(Platform::IsFile(path));
  EXPECT_TRUE(Platform::CopyFileTo(path, folder.File("copy"), true));
  EXPECT_FALSE(Platform::CopyFileTo(path, folder.File("copy"), true));
  EXPECT_TRUE(Platform::CopyFileTo(path, folder.File("copy"), false));
  EXPECT_EQ(ReadFileBytes(folder.File("copy")), "abcdef");
  EXPECT_FALSE(Platform::CopyFileTo(folder.File("none"), folder.File("copy2"), false));

  // A new file is created only where nothing has the name; a rename replaces its destination.
  file = Platform::CreateNewFile(folder.File("new"), &error);
  ASSERT_NE(file, Platform::InvalidFileHandle);
  EXPECT_EQ(Platform::FileWrite(file, "xyz", 3, &error), 3u);
  EXPECT_TRUE(Platform::FlushFile(file, &error));
  Platform::CloseFile(file);
  EXPECT_EQ(Platform::CreateNewFile(folder.File("new"), &error), Platform::InvalidFileHandle);
  EXPECT_TRUE(Platform::RenameFile(folder.File("new"), folder.File("copy"), &error));
  EXPECT_EQ(ReadFileBytes(folder.File("copy")), "xyz");
  EXPECT_FALSE(Platform::IsFile(folder.File("new")));
  EXPECT_FALSE(Platform::RenameFile(folder.File("new"), folder.File("copy"), &error));
  EXPECT_TRUE(Platform::RemoveFile(folder.File("copy"), &error));
  EXPECT_TRUE(Platform::RemoveFile(folder.File("copy"), &error));  // already gone
  EXPECT_FALSE(Platform::IsFile(folder.File("copy")));
  Platform::CopyFileTo(path, folder.File("copy"), true);

  // Identities and real paths look through ".." and name files as well as folders.
  EXPECT_EQ(Platform::FileIdentity(path), Platform::FileIdentity(folder.File("sub/../f.bin")));
  EXPECT_NE(Platform::FileIdentity(path), Platform::FileIdentity(folder.File("copy")));
  EXPECT_EQ(Platform::FileIdentity(folder.File("none")), "");
  EXPECT_EQ(Platform::RealPath(folder.File("sub/../f.bin")), Platform::RealPath(path));
  EXPECT_EQ(Platform::FileIdentity(Platform::RealPath(path)), Platform::FileIdentity(path));
  EXPECT_TRUE(PathUtil::IsAbsolute(Platform::RealPath(path)));
  EXPECT_EQ(Platform::RealPath(folder.File("none")), "");

  std::vector<Platform::FolderItem> items;
  ASSERT_TRUE(Platform::ListFolder(folder.Path(), items));
  EXPECT_EQ(items.size(), 3u);
  const auto sub =
      std::find_if(items.begin(), items.end(), [](const auto& i) { return i.name == "sub"; });
  ASSERT_NE(sub, items.end());
  EXPECT_TRUE(sub->isFolder);
  // Without times, the same entries of the same kinds; a time it gives is the entry's.
  std::vector<Platform::FolderItem> untimed;
  ASSERT_TRUE(Platform::ListFolder(folder.Path(), untimed, false));
  ASSERT_EQ(untimed.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].name);
    EXPECT_TRUE(items[i].timeKnown);
    EXPECT_EQ(untimed[i].name, items[i].name);
    EXPECT_EQ(untimed[i].isFolder, items[i].isFolder);
    EXPECT_EQ(untimed[i].lastWriteTime, untimed[i].timeKnown ? items[i].lastWriteTime : 0u);
  }
  EXPECT_FALSE(Platform::ListFolder(folder.File("none"), items));
  EXPECT_EQ(Platform::FolderIdentity(folder.Path()),
            Platform::FolderIdentity(folder.Path() + "/sub/.."));
  EXPECT_NE(Platform::FolderIdentity(folder.Path()), Platform::FolderIdentity(folder.File("sub")));

  // File times are Windows file time: 100 ns units since 1601.
  const std::uint64_t written = Platform::FileLastWriteTime(path);
  const std::uint64_t now =
      (static_cast<std::uint64_t>(std::time(nullptr)) + 11644473600ULL) * 10000000ULL;
  EXPECT_LT(written > now ? written - now : now - written, 3600ULL * 10000000ULL);

  const std::int64_t before = Platform::MonotonicNanoseconds();
  EXPECT_GE(Platform::MonotonicNanoseconds(), before);
  std::tm local{};
  EXPECT_TRUE(Platform::LocalTime(std::time(nullptr), &local));
  EXPECT_FALSE(Platform::WorkingDirectory().empty());
  EXPECT_TRUE(PathUtil::IsAbsolute(Platform::ExecutablePath()));
}

// A worker thread may step back behind the others (the pool's workers do, for the thread that
// waits for them); the system allows a thread to lower its own priority.
TEST(Platform, AThreadMayLowerItsOwnPriority) {
  bool lowered = false;
  std::thread([&lowered] { lowered = Platform::YieldToOtherThreads(); }).join();
  EXPECT_TRUE(lowered);
}

TEST(Platform, AFileInUseIsNotRemovedUntilItsWriterClosesIt) {
  TempFolder folder;
  const std::string path = folder.File("report.partial");
  std::uint32_t error = 0;
  bool inUse = true;
  EXPECT_TRUE(Platform::RemoveFileUnlessInUse(path, &inUse, &error));  // nothing there
  EXPECT_FALSE(inUse);

  // A second handle in this process counts as another run: the lock or the sharing is per open.
  Platform::FileHandle file = Platform::CreateNewFileInUse(path, &error);
  ASSERT_NE(file, Platform::InvalidFileHandle);
  EXPECT_EQ(Platform::CreateNewFileInUse(path, &error), Platform::InvalidFileHandle);
  EXPECT_EQ(Platform::FileWrite(file, "abc", 3, &error), 3u);
  EXPECT_FALSE(Platform::RemoveFileUnlessInUse(path, &inUse, &error));
  EXPECT_TRUE(inUse);
  EXPECT_TRUE(Platform::IsFile(path));
  // Its writer renames it while it is open, and the new name is no longer in use once closed.
  ASSERT_TRUE(Platform::RenameFile(path, folder.File("report.csv"), &error));
  Platform::CloseFile(file);
  EXPECT_EQ(ReadFileBytes(folder.File("report.csv")), "abc");
  EXPECT_TRUE(Platform::RemoveFileUnlessInUse(folder.File("report.csv"), &inUse, &error));
  EXPECT_FALSE(Platform::IsFile(folder.File("report.csv")));

  // A closed file is a leftover, removed; so is one its writer removed before closing it.
  file = Platform::CreateNewFileInUse(path, &error);
  ASSERT_NE(file, Platform::InvalidFileHandle);
  Platform::CloseFile(file);
  EXPECT_TRUE(Platform::RemoveFileUnlessInUse(path, &inUse, &error));
  EXPECT_FALSE(inUse);
  EXPECT_FALSE(Platform::IsFile(path));
  file = Platform::CreateNewFileInUse(path, &error);
  ASSERT_NE(file, Platform::InvalidFileHandle);
  EXPECT_TRUE(Platform::RemoveFile(path, &error));
  Platform::CloseFile(file);
  EXPECT_FALSE(Platform::IsFile(path));
  // A folder is never removed.
  ASSERT_TRUE(Platform::CreateFolder(path));
  EXPECT_FALSE(Platform::RemoveFileUnlessInUse(path, &inUse, &error));
  EXPECT_FALSE(inUse);
  EXPECT_TRUE(Platform::IsFolder(path));
}

TEST(Platform, OnlyRegularFilesOpenForReading) {
  TempFolder folder;
  // A device the system always has; opening it for reading would succeed and read endlessly
  // (or nothing) if it were taken for a file.
#ifdef _WIN32
  const char* devices[] = {"NUL", "CON", "\\\\.\\NUL"};
#else
  const char* devices[] = {"/dev/null", "/dev/zero", "/dev/urandom"};
#endif
  for (const char* device : devices) {
    SCOPED_TRACE(device);
    std::uint32_t error = 0;
    const Platform::FileHandle file = Platform::OpenFileForReading(device, &error);
    EXPECT_EQ(file, Platform::InvalidFileHandle);
    if (file != Platform::InvalidFileHandle) Platform::CloseFile(file);
    EXPECT_EQ(error, Platform::NotRegularFileError);
    EXPECT_EQ(Platform::ErrorText(error), "not a regular file");
    // Reading ahead opens no device either: it returns at once, and asks nothing of the cache.
    Platform::ReadFileAhead(device);
    EXPECT_TRUE(Platform::FileStartIsCached(device));
  }
  std::uint32_t error = 0;
  EXPECT_EQ(Platform::OpenFileForReading(folder.Path(), &error), Platform::InvalidFileHandle);
  EXPECT_NE(error, 0u);
  EXPECT_FALSE(Platform::ErrorText(error).empty());
  // A file just written is in the cache; what is no file cannot be read ahead and is never
  // said to need the disk.
  const std::string written = folder.File("written.bin");
  ASSERT_TRUE(WriteFileBytes(written, "written"));
  EXPECT_TRUE(Platform::FileStartIsCached(written));
  Platform::ReadFileAhead(written);
  EXPECT_EQ(ReadFileBytes(written), "written");
  for (const std::string& none : {folder.Path(), folder.File("missing.bin")}) {
    Platform::ReadFileAhead(none);
    EXPECT_TRUE(Platform::FileStartIsCached(none)) << none;
  }
}

// A tree holding links to a folder and a file outside it, a read-only file and nested folders:
// the tree goes, the links' targets stay. On Windows the links are directory and file symbolic
// links (where the system lets this user make them).
struct TreeWithLinks {
  TempFolder folder;
  std::string tree = folder.File("tree");
  std::string outside = folder.File("outside");
  bool linked = false;

  TreeWithLinks() {
    WriteFileBytes(folder.File("outside/kept.txt"), "kept");
    WriteFileBytes(folder.File("outside/inner/deep.txt"), "deep");
  }
  // Fills the tree (its folder made if missing).
  void Fill() {
    WriteFileBytes(folder.File("tree/a.txt"), "a");
    WriteFileBytes(folder.File("tree/sub/deeper/c.txt"), "c");
    WriteFileBytes(folder.File("tree/read-only.txt"), "r");
    fs::permissions(FileSystemPath(folder.File("tree/read-only.txt")), fs::perms::owner_read);
    std::error_code error;
    fs::create_directory_symlink(FileSystemPath(outside), FileSystemPath(folder.File("tree/dir")),
                                 error);
    if (!error)
      fs::create_symlink(FileSystemPath(folder.File("outside/kept.txt")),
                         FileSystemPath(folder.File("tree/sub/file")), error);
    linked = !error;
  }
  bool OutsideIsWhole() const {
    return ReadFileBytes(folder.File("outside/kept.txt")) == "kept" &&
           ReadFileBytes(folder.File("outside/inner/deep.txt")) == "deep";
  }
};

TEST(Platform, RemovingATreeRemovesItsLinksNeverWhatTheyLeadTo) {
  TreeWithLinks fixture;
  fixture.Fill();
  // A file past the classic limit of Windows paths, made through the platform (which reaches it).
  std::string deep = fixture.tree;
  for (int level = 0; level < 8; ++level) {
    deep += PathUtil::Separator + std::string("a-folder-name-that-makes-the-path-long-") +
            std::to_string(level);
    ASSERT_TRUE(Platform::CreateFolder(deep));
  }
  std::uint32_t error = 0;
  const Platform::FileHandle file =
      Platform::OpenFileForWriting(deep + PathUtil::Separator + "deep.txt", &error);
  ASSERT_NE(file, Platform::InvalidFileHandle) << error;
  Platform::CloseFile(file);
  EXPECT_TRUE(Platform::RemoveTree(fixture.tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(FileSystemPath(fixture.tree))));
  EXPECT_TRUE(fixture.OutsideIsWhole());
  EXPECT_TRUE(Platform::RemoveTree(fixture.tree));  // already gone

  // A link given as the tree itself is removed, never entered.
  if (!fixture.linked) return;
  const std::string link = fixture.folder.File("link-to-outside");
  fs::create_directory_symlink(FileSystemPath(fixture.outside), FileSystemPath(link));
  EXPECT_TRUE(Platform::RemoveTree(link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(FileSystemPath(link))));
  EXPECT_TRUE(fixture.OutsideIsWhole());
}

#ifndef _WIN32
// Each case runs in a forked child (the fast death-test style, so that it sees the parent's tree),
// which creates and fills the tree and is sent the signal.
TEST(Platform, AnInterruptRemovesTheFolderItMadeThenEndsAsTheSignalWould) {
  struct Case {
    const char* what;
    int signal;
    bool ignored;  // the process ignores the signal before the folder is made
    bool forgotten;
    bool existing;  // the folder is another's: it exists already, and the creation fails
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, false, false, false},
      {"SIGTERM", SIGTERM, false, false, false},
      {"SIGHUP", SIGHUP, false, false, false},
      {"SIGHUP ignored (nohup)", SIGHUP, true, false, false},
      {"SIGTERM after the folder was forgotten", SIGTERM, false, true, false},
      {"SIGTERM when the folder was another's", SIGTERM, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TreeWithLinks fixture;
    if (c.existing) fixture.Fill();
    auto interrupt = [&c, &fixture] {
      if (c.ignored) std::signal(c.signal, SIG_IGN);
      const bool created = Platform::CreateFolderRemovedAtInterrupt(fixture.tree);
      if (created == c.existing) std::_Exit(2);
      if (created) fixture.Fill();
      if (c.forgotten) Platform::ForgetFolderAtInterrupt();
      std::raise(c.signal);
      std::_Exit(7);  // the signal was ignored
    };
    if (c.ignored) {
      EXPECT_EXIT(interrupt(), testing::ExitedWithCode(7), "");
    } else {
      EXPECT_EXIT(interrupt(), testing::KilledBySignal(c.signal), "");
    }
    const bool removed = !c.ignored && !c.forgotten && !c.existing;
    EXPECT_EQ(fs::exists(fs::symlink_status(FileSystemPath(fixture.tree))), !removed);
    EXPECT_TRUE(fixture.OutsideIsWhole());
  }
}
#endif

TEST(Platform, ACopyOfAReadOnlyFileIsWritableAndRemovable) {
  TempFolder folder;
  const std::string source = folder.File("maps.db");
  WriteFileBytes(source, "database");
  fs::permissions(FileSystemPath(source), fs::perms::owner_read | fs::perms::group_read);
  const std::string copy = folder.File("maps.db_copy.bak");
  std::uint32_t error = 0;
  ASSERT_TRUE(Platform::CopyFileTo(source, copy, true, &error)) << Platform::ErrorText(error);
  EXPECT_EQ(ReadFileBytes(copy), "database");
  EXPECT_NE(fs::status(FileSystemPath(copy)).permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_TRUE(Platform::RemoveFile(copy, &error)) << Platform::ErrorText(error);
  EXPECT_FALSE(fs::exists(FileSystemPath(copy)));
  fs::permissions(FileSystemPath(source), fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
