/*
 * Reads and writes go through a memory buffer, so that many small Serialize calls share one file
 * operation. The reader tracks its logical position apart from the file's own and moves the file
 * only when it must read there. The writer gathers bytes and passes them on when the next piece no
 * longer fits.
 */
#include "shared/FileStream.h"

#include <algorithm>
#include <cstring>

FileReader::FileReader(DiskFile& diskFile) : FileStreamBase(diskFile, true) {
  size = file->GetSize();
  position = file->Tell();
  filePosition = position;
  bufferStart = position;
}

bool FileReader::Fill() {
  // Small files (most replays) get a buffer of their own size, uninitialised: no 64 KiB to
  // allocate and clear for every one of them.
  if (!buffer) {
    const std::uint64_t left = size > position ? size - position : 0;
    // The first fill fixes the capacity: 300 bytes left give 300, and none left still give 1.
    bufferCapacity = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(left, 1, BufferSize));
    buffer.reset(new std::uint8_t[bufferCapacity]);
  }
  if (filePosition != position) {
    if (!file->Seek(position)) return false;
    filePosition = position;
  }
  bufferStart = position;
  bufferCount = file->Read(buffer.get(), bufferCapacity);
  filePosition += bufferCount;
  return bufferCount > 0;
}

std::uint64_t FileReader::Serialize(void* data, std::uint32_t length) {
  auto* out = static_cast<std::uint8_t*>(data);
  std::uint64_t moved = 0;
  while (moved < length) {
    if (position >= bufferStart && position < bufferStart + bufferCount) {
      const std::uint64_t offset = position - bufferStart;
      const std::uint64_t count = std::min<std::uint64_t>(bufferCount - offset, length - moved);
      std::memcpy(out + moved, buffer.get() + offset, count);
      moved += count;
      position += count;
      continue;
    }
    // With 10 bytes buffered, a 100,000-byte read copies those, then reads the other 99,990
    // directly. The buffer still matches its own range afterwards.
    if (length - moved >= BufferSize) {
      // Large reads go straight to the caller's memory.
      if (filePosition != position) {
        if (!file->Seek(position)) break;
        filePosition = position;
      }
      const std::uint64_t count =
          file->Read(out + moved, static_cast<std::uint32_t>(length - moved));
      filePosition += count;
      position += count;
      moved += count;
      if (count == 0) break;
      continue;
    }
    if (!Fill()) break;
  }
  return moved;
}

// Does not advance the position: the caller must move past what it used. The pointer holds only
// until the next refill.
std::uint64_t FileReader::Buffered(const std::uint8_t** data) {
  if (position >= size) return 0;
  const bool inBuffer = position >= bufferStart && position < bufferStart + bufferCount;
  if (!inBuffer && !Fill()) return 0;
  *data = buffer.get() + (position - bufferStart);
  return bufferCount - (position - bufferStart);
}

// Touches no file: the next read outside the buffer does the real seek.
bool FileReader::Seek(std::uint64_t newPosition) {
  position = newPosition;
  return true;
}

FileWriter::FileWriter(DiskFile& diskFile) : FileStreamBase(diskFile, false) {
  buffer.reserve(BufferSize);
}

std::uint64_t FileWriter::Serialize(void* data, std::uint32_t length) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  // Flushing first keeps the bytes in order: 65,000 buffered plus 1,000 exceeds 65,536.
  if (buffer.size() + length > BufferSize) {
    if (!Flush()) return 0;
    if (length >= BufferSize) return file->Write(in, length);
  }
  buffer.insert(buffer.end(), in, in + length);
  return length;
}

bool FileWriter::Flush() {
  if (buffer.empty()) return true;
  const std::uint64_t written =
      file->Write(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  const bool complete = written == buffer.size();
  // Emptied even after a short write, so a later Flush does not repeat these bytes.
  buffer.clear();
  return complete;
}

bool FileWriter::Seek(std::uint64_t position) {
  Flush();
  return file->Seek(position);
}

std::uint64_t FileWriter::Tell() const { return file->Tell() + buffer.size(); }

// Pending bytes may extend the file or overwrite its middle, hence the larger value.
std::uint64_t FileWriter::GetSize() const { return std::max(file->GetSize(), Tell()); }
