// ChartObjectArena: the storage of one Beatmap's chart objects, in a few blocks instead of one
// heap allocation per object. Objects are made in place and never freed one by one: they all go
// when the arena is cleared or destroyed, so the records must be trivially destructible. The
// arena holds at most ChartObjectStorageCost heap bytes for each object in it, counting its
// blocks, the allocator's overhead of each and their unused room, so that the memory estimate of
// ChartMemory.h stays an upper bound of what a chart's objects take. One arena belongs to one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

class ChartObject;

// The heap bytes the arena may hold per object (see ChartMemory.h for the bound it serves).
inline constexpr std::uint64_t ChartObjectStorageCost = 96;

class ChartObjectArena {
 public:
  ChartObjectArena() = default;
  ~ChartObjectArena() { Clear(); }
  ChartObjectArena(const ChartObjectArena&) = delete;
  ChartObjectArena& operator=(const ChartObjectArena&) = delete;

  // A new T, value-initialised, owned by the arena. Throws std::bad_alloc as new would.
  template <typename T>
  T* Make() {
    static_assert(std::is_base_of_v<ChartObject, T> && std::is_trivially_destructible_v<T>);
    // Every block then holds at least two objects, which keeps the allowance growing (see
    // OpenBlock).
    static_assert(alignof(T) <= Alignment &&
                  2 * sizeof(T) + BlockOverhead <= 2 * ChartObjectStorageCost &&
                  2 * sizeof(T) <= InlineBytes);
    return ::new (Allocate(sizeof(T))) T();
  }

  // Frees every object at once; pointers to them dangle afterwards.
  void Clear();

  std::uint64_t ObjectCount() const { return objectCount; }
  // The heap bytes held: every block with the allocator's overhead counted for it.
  std::uint64_t BytesHeld() const { return bytesHeld; }

  static constexpr std::size_t Alignment = 8;
  // The header of a block and what the allocator keeps beside it, at most.
  static constexpr std::size_t BlockOverhead = 8 + 32;
  // Blocks grow with the objects but stay below the size at which allocators map pages of their
  // own for each.
  static constexpr std::size_t LargestBlock = 64 * 1024;
  // The first objects sit in the arena itself, so that the first heap block is opened with the
  // allowance of those objects already earned.
  static constexpr std::size_t InlineBytes = 1024;

 private:
  void* Allocate(std::size_t bytes) {
    bytes = (bytes + Alignment - 1) & ~(Alignment - 1);
    if (static_cast<std::size_t>(end - cursor) < bytes) OpenBlock(bytes);
    void* place = cursor;
    cursor += bytes;
    ++objectCount;
    return place;
  }
  void OpenBlock(std::size_t bytes);

  struct Block {
    Block* previous;
  };

  alignas(Alignment) std::byte inlineBytes[InlineBytes];
  std::byte* cursor = inlineBytes;
  std::byte* end = inlineBytes + InlineBytes;
  Block* lastBlock = nullptr;
  std::uint64_t objectCount = 0;
  std::uint64_t bytesHeld = 0;
};
