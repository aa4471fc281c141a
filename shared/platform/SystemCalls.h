// Private to the platform seam: reading and writing as one system call each, which the two
// platform files implement and FileTransfer.cpp repeats until a whole request is done, so the
// repeating is written once for every system. Nothing outside shared/platform includes this file.
#pragma once

#include <cstdint>

#include "shared/platform/Platform.h"

namespace Platform::System {

// One read of up to length bytes (length > 0): the count read; 0 at the end of the file or on
// an error.
std::uint32_t ReadOnce(FileHandle file, void* data, std::uint32_t length);
// One write of up to length bytes (length > 0): the count written; 0 with the system error code
// in error when nothing could be written (a write that takes nothing without an error reports
// the system's code for an I/O fault).
std::uint32_t WriteOnce(FileHandle file, const void* data, std::uint32_t length,
                        std::uint32_t& error);

}  // namespace Platform::System
