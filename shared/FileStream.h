// Streams over a DiskFile. Neither owns the file: the DiskFile must outlive the stream. Both
// buffer 64 KiB internally, so one-byte Serialize calls cost no system call each.
// FileReader takes the file's size when it is constructed: the file must not change while read.
// FileWriter reaches the file on Flush(), on Seek and at destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/BinaryStream.h"
#include "shared/DiskFile.h"

class FileStreamBase : public BinaryStream {
 public:
  FileStreamBase(DiskFile& file, bool reading) : BinaryStream(reading), file(&file) {}

 protected:
  static constexpr std::uint32_t BufferSize = 64 * 1024;
  DiskFile* file;
};

class FileReader : public FileStreamBase {
 public:
  explicit FileReader(DiskFile& file);
  std::uint64_t Serialize(void* data, std::uint32_t length) override;
  bool Seek(std::uint64_t position) override;
  std::uint64_t Tell() const override { return position; }
  std::uint64_t GetSize() const override { return size; }
  // The rest of the buffer, refilled first when the position lies outside it.
  std::uint64_t Buffered(const std::uint8_t** data) override;

 private:
  bool Fill();
  std::unique_ptr<std::uint8_t[]> buffer;
  std::uint32_t bufferCapacity = 0;
  std::uint64_t bufferStart = 0;   // file offset of buffer[0]
  std::uint64_t bufferCount = 0;   // valid bytes in buffer
  std::uint64_t position = 0;      // logical position of the stream
  std::uint64_t filePosition = 0;  // where the OS file position stands
  std::uint64_t size = 0;
};

class FileWriter : public FileStreamBase {
 public:
  explicit FileWriter(DiskFile& file);
  ~FileWriter() override { Flush(); }
  std::uint64_t Serialize(void* data, std::uint32_t length) override;
  bool Seek(std::uint64_t position) override;
  std::uint64_t Tell() const override;
  std::uint64_t GetSize() const override;
  // Hands everything buffered to the file. True when every byte was written.
  bool Flush();

 private:
  std::vector<std::uint8_t> buffer;
};
