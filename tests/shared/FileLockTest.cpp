#include <gtest/gtest.h>

#include <thread>

#include "shared/FileLock.h"
#include "tests/support/TempFolder.h"

namespace {

// Two locks in one process conflict as two processes do: each is its own open of the file.
TEST(FileLock, OneHolderAtATimeAndTheFileStays) {
  TempFolder folder;
  const std::string path = folder.File("run.lock");
  std::uint32_t error = 0;
  FileLock first;
  ASSERT_EQ(first.Acquire(path, &error), FileLockResult::Acquired);
  EXPECT_TRUE(Platform::IsFile(path));
  {
    FileLock second;
    EXPECT_EQ(second.Acquire(path, &error), FileLockResult::HeldElsewhere);
    EXPECT_FALSE(second.IsHeld());
  }
  EXPECT_TRUE(first.IsHeld());  // a refused lock takes nothing from the holder
  first.Release();
  EXPECT_TRUE(Platform::IsFile(path));

  FileLock next;
  EXPECT_EQ(next.Acquire(path, &error), FileLockResult::Acquired);
  EXPECT_EQ(ReadFileBytes(path), "");

  // Content already there is neither read nor changed.
  const std::string other = folder.File("kept.lock");
  ASSERT_TRUE(WriteFileBytes(other, "keep me"));
  {
    FileLock kept;
    EXPECT_EQ(kept.Acquire(other, &error), FileLockResult::Acquired);
  }
  EXPECT_EQ(ReadFileBytes(other), "keep me");
}

// A holder that lets go within the patience (a run that only asked whether the lock is free) is
// waited for; without patience, or while it still holds the lock, the answer is HeldElsewhere.
TEST(FileLock, PatienceOutlastsAMomentaryHolder) {
  TempFolder folder;
  const std::string path = folder.File("run.lock");
  FileLock holder;
  ASSERT_EQ(holder.Acquire(path, nullptr), FileLockResult::Acquired);
  FileLock waiting;
  EXPECT_EQ(waiting.Acquire(path, nullptr), FileLockResult::HeldElsewhere);
  EXPECT_EQ(waiting.Acquire(path, nullptr, 20), FileLockResult::HeldElsewhere);
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.Release();
  });
  // Generous: a loaded machine may start the thread late.
  EXPECT_EQ(waiting.Acquire(path, nullptr, 30000), FileLockResult::Acquired);
  release.join();
  EXPECT_TRUE(waiting.IsHeld());
}

TEST(FileLock, APathThatCannotBeAFileFailsWithTheSystemsReason) {
  TempFolder folder;
  ASSERT_TRUE(MakeFolders(folder.File("sub")));
  for (const std::string& path : {folder.File("sub"), folder.File("missing/run.lock")}) {
    SCOPED_TRACE(path);
    std::uint32_t error = 0;
    FileLock lock;
    EXPECT_EQ(lock.Acquire(path, &error), FileLockResult::Failed);
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(lock.IsHeld());
  }
  EXPECT_FALSE(Platform::IsFile(folder.File("missing/run.lock")));
}

}  // namespace
