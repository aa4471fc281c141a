// Chart hashing: the SHA-1 digest of a chart file's bytes as 40 lowercase hexadecimal digits,
// the key by which charts, scores and replay folders refer to a chart. The bytes are hashed as
// stored, and the length field carries the full 64-bit bit count, so the digest is SHA-1 for
// every input size. A SHA1 object hashes one input and is then discarded. Blocks are compressed by
// the processor's SHA instructions where it has them (x86, checked once per process), otherwise by
// portable code; both give the same digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class DiskFile;

namespace sha1 {

// Compresses count 64-byte blocks into the five state words h0 to h4.
using CompressFunction = void (*)(std::uint32_t* state, const std::uint8_t* blocks,
                                  std::size_t count);
// The portable compression, and the one by SHA instructions (null where the processor or the
// build has none). SHA1 uses the second where there is one; both are offered for the test that
// compares them.
CompressFunction PortableCompress();
CompressFunction InstructionCompress();

class SHA1 {
 public:
  SHA1();
  virtual ~SHA1() = default;

  void ProcessByte(std::uint8_t byte);
  // Same result as feeding the bytes one at a time; whole blocks are compressed in place.
  void ProcessBytes(const void* data, std::size_t length);
  // Appends the end marker and the length field and returns h0 to h4. Call once.
  std::array<std::uint32_t, 5> Finish();

 private:
  const CompressFunction compress;
  std::uint32_t h[5];
  std::uint8_t block[64];
  std::uint64_t blockFill = 0;   // bytes waiting in block, 0 to 63
  std::uint64_t totalBytes = 0;  // bytes fed before Finish
};

}  // namespace sha1

// The digest as "%08x%08x%08x%08x%08x", h0 first.
std::string FormatDigest(const std::array<std::uint32_t, 5>& digest);
std::string HashBytes(const void* data, std::size_t length);
// Reads the open file from its current position to the end. A read error ends the input like
// the end of the file; opening the file and reporting that failure belong to the caller.
std::string HashChartFile(DiskFile& file);
