#include "recovery/ReplayRecords.h"

#include <algorithm>
#include <memory>

#include "shared/BinaryStream.h"

namespace {

// Enough records per read that a large file streams in reads of about 1 MiB, which the file
// reader hands straight to the system; a small replay gets a buffer of its own size.
constexpr std::uint32_t kRecordsPerRead = 52'428;

}  // namespace

bool CountHitRecords(BinaryStream& stream, HitCounts& counts) {
  std::uint32_t count = 0;
  if (!stream.SerializeValue(count)) return false;
  if (count > stream.Remaining() / HitRecordSize) return false;

  HitCounts found;
  const std::uint32_t perRead = std::min(count, kRecordsPerRead);
  std::unique_ptr<std::uint8_t[]> buffer(
      new std::uint8_t[std::max<std::uint32_t>(perRead, 1) * HitRecordSize]);
  for (std::uint32_t left = count; left > 0;) {
    const std::uint32_t records = std::min(left, perRead);
    const std::uint32_t bytes = records * HitRecordSize;
    // The file may have shrunk since its size was taken: a short read is a damaged file.
    if (stream.Serialize(buffer.get(), bytes) != bytes) return false;
    // Without a branch per record: the ratings are arbitrary bytes, which a branch predicts badly.
    for (std::uint32_t i = 0; i < records; ++i) {
      const std::int32_t rating = static_cast<std::int8_t>(buffer[std::size_t{i} * HitRecordSize]);
      const std::uint32_t counted = 0u - static_cast<std::uint32_t>(rating < 3);
      found.hitScore += static_cast<std::uint32_t>(rating) & counted;
      found.near += static_cast<std::uint32_t>(rating == 1);
      found.crit += static_cast<std::uint32_t>(rating == 2);
    }
    left -= records;
  }
  counts = found;
  return true;
}
