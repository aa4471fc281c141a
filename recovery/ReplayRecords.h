// The hit records of a replay file: a uint32 count, then count 20-byte records, little-endian,
// no header. Only the first byte of a record, its signed rating, means anything to this program.
// The records are counted as they pass through a buffer of fixed size on the stack: memory does
// not depend on the count or on the size of the file, and counting allocates nothing.
#pragma once

#include <cstdint>

class BinaryStream;
class DiskFile;

inline constexpr std::uint32_t HitRecordSize = 20;
// The largest replay file that is read. A real replay stays far below 1 MiB; a larger file is
// refused before any of it is read, so that a huge (or sparse) file costs nothing.
inline constexpr std::uint64_t LargestReplayFileSize = 64ull << 20;

struct HitCounts {
  std::uint32_t near = 0;
  std::uint32_t crit = 0;
  std::uint32_t hitScore = 0;  // sum of the ratings below 3 (a negative rating lowers it)
};

// Counts the records from the stream's position: rating 1 is a near, 2 a critical, ratings
// below 3 add to the hit score (3 and above are not counted). Bytes after the last record are
// ignored (and not read). False when the file is damaged: the count field is cut, or the count
// announces more complete records than the file holds (counts is then left as it was).
bool CountHitRecords(BinaryStream& stream, HitCounts& counts);

// The same for a file just opened (its position at 0) whose size is fileSize: the file is read
// straight into the buffer, a real replay in one read, bytes after the last record possibly
// among them. A read cut short (the file shrank) is a damaged file. With wholeFileDigest, sets it
// to SampledDigest of the file's bytes when the one read held all of them, else to 0 (not known).
bool CountHitRecords(DiskFile& file, std::uint64_t fileSize, HitCounts& counts,
                     std::uint64_t* wholeFileDigest = nullptr);
