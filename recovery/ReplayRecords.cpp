#include "recovery/ReplayRecords.h"

#include "shared/BinaryStream.h"

bool ReadHitRecords(BinaryStream& stream, std::vector<HitRecord>& records) {
  if (!stream.SerializeVector(records)) {
    records.clear();
    return false;
  }
  return true;
}

HitCounts CountHits(const std::vector<HitRecord>& records) {
  HitCounts counts;
  for (const HitRecord& record : records) {
    const std::int8_t rating = record.rating;
    if (rating < 3) counts.hitScore += static_cast<std::uint32_t>(static_cast<std::int32_t>(rating));
    if (rating == 1) {
      ++counts.near;
    } else if (rating == 2) {
      ++counts.crit;
    }
  }
  return counts;
}
