// The test binaries' entry. CTest runs many test processes at once, so each process resolves
// relative paths, its log file among them, in a folder of its own, and it and the runs it starts
// take another folder of their own as the system's temporary folder.
#include <gtest/gtest.h>

#include "shared/PathUtil.h"
#include "tests/support/GameFolder.h"
#include "tests/support/TempFolder.h"

int main(int argc, char** argv) {
  // Built before the logger, so it is removed after the logger has closed its file.
  static TempFolder baseFolder;
  PathUtil::SetBaseFolder(baseFolder.Path());
  static TempFolder temporaryFolder;
  UseOwnTemporaryFolder(temporaryFolder.Path());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
