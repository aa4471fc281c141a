#include "recovery/ReplayRecords.h"

#include <algorithm>
#include <cstring>

#include "shared/BinaryStream.h"
#include "shared/ByteDigest.h"
#include "shared/DiskFile.h"

namespace {

// The bytes read at a time: a real replay (50 KB) fits in one piece.
constexpr std::uint32_t kPieceBytes = 64 * 1024;
constexpr std::uint32_t kCountBytes = sizeof(std::uint32_t);

// How often each rating byte occurs, in four tables taken in turn: consecutive records that
// repeat a rating (most of a good play) then add to different counters instead of waiting on
// one. The counts follow from the tallies: near and critical are the tallies of 1 and 2, the hit
// score is the sum of rating x tally below 3, which is the sum of those ratings modulo 2^32.
class RatingTally {
 public:
  // Tallies the first byte of each of records whole records at bytes.
  void Add(const std::uint8_t* bytes, std::size_t records) {
    std::size_t i = 0;
    for (; i + 4 <= records; i += 4, bytes += 4 * HitRecordSize) {
      ++tally[0][bytes[0]];
      ++tally[1][bytes[HitRecordSize]];
      ++tally[2][bytes[2 * HitRecordSize]];
      ++tally[3][bytes[3 * HitRecordSize]];
    }
    for (; i < records; ++i, bytes += HitRecordSize) ++tally[0][bytes[0]];
  }

  HitCounts Counts() const {
    HitCounts counts;
    for (unsigned byte = 0; byte < 256; ++byte) {
      const std::uint32_t times = tally[0][byte] + tally[1][byte] + tally[2][byte] + tally[3][byte];
      const std::int32_t rating = static_cast<std::int8_t>(byte);
      if (rating < 3) counts.hitScore += static_cast<std::uint32_t>(rating) * times;
    }
    counts.near = tally[0][1] + tally[1][1] + tally[2][1] + tally[3][1];
    counts.crit = tally[0][2] + tally[1][2] + tally[2][2] + tally[3][2];
    return counts;
  }

 private:
  std::uint32_t tally[4][256] = {};
};

// Reads up to length bytes, as many reads as it takes; fewer only at the end of the file or on a
// read error.
std::uint64_t ReadFully(DiskFile& file, std::uint8_t* data, std::uint32_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint32_t ask = static_cast<std::uint32_t>(length - done);
    const std::uint64_t read = file.Read(data + done, ask);
    if (read == 0 || read > ask) break;
    done += read;
  }
  return done;
}

}  // namespace

bool CountHitRecords(BinaryStream& stream, HitCounts& counts) {
  std::uint32_t count = 0;
  if (!stream.SerializeValue(count)) return false;
  if (count > stream.Remaining() / HitRecordSize) return false;

  constexpr std::uint32_t kRecordsPerPiece = kPieceBytes / HitRecordSize;
  std::uint8_t buffer[kRecordsPerPiece * HitRecordSize];
  RatingTally tally;
  for (std::uint32_t left = count; left > 0;) {
    const std::uint32_t records = std::min(left, kRecordsPerPiece);
    const std::uint32_t bytes = records * HitRecordSize;
    // The file may have shrunk since its size was taken: a short read is a damaged file.
    if (stream.Serialize(buffer, bytes) != bytes) return false;
    tally.Add(buffer, records);
    left -= records;
  }
  counts = tally.Counts();
  return true;
}

bool CountHitRecords(DiskFile& file, std::uint64_t fileSize, HitCounts& counts,
                     std::uint64_t* wholeFileDigest) {
  std::uint8_t buffer[kPieceBytes];
  std::uint64_t held = ReadFully(
      file, buffer, static_cast<std::uint32_t>(std::min<std::uint64_t>(fileSize, kPieceBytes)));
  if (wholeFileDigest)
    *wholeFileDigest = held == fileSize ? SampledDigest(buffer, static_cast<std::size_t>(held)) : 0;
  if (held < kCountBytes) return false;
  std::uint32_t count = 0;
  std::memcpy(&count, buffer, kCountBytes);
  if (count > (fileSize - kCountBytes) / HitRecordSize) return false;

  RatingTally tally;
  const std::uint8_t* next = buffer + kCountBytes;
  held -= kCountBytes;
  // Bytes of the records not yet read.
  std::uint64_t unread = std::uint64_t{count} * HitRecordSize -
                         std::min<std::uint64_t>(held, std::uint64_t{count} * HitRecordSize);
  for (std::uint64_t left = count;;) {
    const std::uint64_t records = std::min<std::uint64_t>(left, held / HitRecordSize);
    tally.Add(next, static_cast<std::size_t>(records));
    left -= records;
    if (left == 0) break;
    // A record cut by the end of the piece moves to the front, and the rest of it follows.
    held -= records * HitRecordSize;
    std::memmove(buffer, next + records * HitRecordSize, static_cast<std::size_t>(held));
    const std::uint32_t ask =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(unread, kPieceBytes - held));
    const std::uint64_t read = ReadFully(file, buffer + held, ask);
    // The file may have shrunk since its size was taken: a short read is a damaged file.
    if (read < ask) return false;
    held += read;
    unread -= read;
    next = buffer;
  }
  counts = tally.Counts();
  return true;
}
