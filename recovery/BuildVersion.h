// Which build this is: the version and the commit it was built from, read from git when it was
// built (see cmake/BuildVersion.cmake). A build outside a git repository says "0.0.0-unknown" and
// "unknown" rather than guessing.
#pragma once

#include <string>

// "1.2.0", "1.2.0-3-gabc1234" three commits after a tag, "0.0.0-abc1234" with no tag; "-dirty"
// at the end when the working tree had uncommitted changes.
std::string BuildVersion();
// The full commit id, or "unknown".
std::string BuildCommit();
