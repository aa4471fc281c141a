// The test binaries' entry. CTest runs many test processes at once, so each process resolves
// relative paths, its log file among them, in a temporary folder of its own.
#include <gtest/gtest.h>

#include "shared/PathUtil.h"
#include "tests/support/TempFolder.h"

int main(int argc, char** argv) {
  // Built before the logger, so it is removed after the logger has closed its file.
  static TempFolder baseFolder;
  PathUtil::SetBaseFolder(baseFolder.Path());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
