// The whole reads and writes of the platform seam, the same on every system: a system call may
// transfer less than it was asked for, so each is repeated until the request is done.
#include "shared/platform/SystemCalls.h"

namespace Platform {

std::uint64_t FileRead(FileHandle file, void* data, std::uint32_t length) {
  std::uint32_t total = 0;
  auto* out = static_cast<char*>(data);
  while (total < length) {
    const std::uint32_t count = System::ReadOnce(file, out + total, length - total);
    if (count == 0) break;
    total += count;
  }
  return total;
}

std::uint64_t FileWrite(FileHandle file, const void* data, std::uint32_t length,
                        std::uint32_t* error) {
  std::uint32_t total = 0;
  const auto* in = static_cast<const char*>(data);
  while (total < length) {
    std::uint32_t code = 0;
    const std::uint32_t count = System::WriteOnce(file, in + total, length - total, code);
    if (count == 0) {
      if (error) *error = code;
      break;
    }
    total += count;
  }
  return total;
}

}  // namespace Platform
