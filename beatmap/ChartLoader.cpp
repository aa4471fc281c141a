// The choice of route for a chart file: the binary map format or KSH text.
#include <cstdint>

#include "beatmap/Beatmap.h"
#include "beatmap/BinaryMap.h"
#include "shared/BinaryStream.h"
#include "shared/TaskTimer.h"

bool Beatmap::Load(BinaryStream& stream, bool metadataOnly) {
  TaskTimer timer("Load Beatmap");
  const std::uint64_t start = stream.Tell();
  // A binary map is never offered to the KSH parser: one without a line break but with an '='
  // byte would pass as a chart header with no notes.
  if (!IsBinaryMap(stream) && LoadKsh(stream, metadataOnly)) return true;
  stream.Seek(start);
  return SerializeBinary(stream);
}
