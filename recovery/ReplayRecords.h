// The hit records of a replay file: a uint32 count, then count 20-byte records, little-endian,
// no header. Only the first byte of a record, its signed rating, means anything to this program.
#pragma once

#include <cstdint>
#include <vector>

class BinaryStream;

#pragma pack(push, 1)
struct HitRecord {
  std::int8_t rating = 0;  // 0 miss, 1 near, 2 critical; 3 and above are not counted
  std::uint8_t rest[19] = {};
};
#pragma pack(pop)
static_assert(sizeof(HitRecord) == 20, "a hit record is 20 bytes in the file");

struct HitCounts {
  std::uint32_t near = 0;
  std::uint32_t crit = 0;
  std::uint32_t hitScore = 0;  // sum of the ratings below 3 (a negative rating lowers it)
};

// Reads the records from the stream's position. False when the file is damaged: the count field
// is cut, or the count announces more complete records than the file holds (nothing is kept).
bool ReadHitRecords(BinaryStream& stream, std::vector<HitRecord>& records);

HitCounts CountHits(const std::vector<HitRecord>& records);
