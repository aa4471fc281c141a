#include "beatmap/ChartObjectArena.h"

#include <algorithm>

void ChartObjectArena::Clear() {
  while (lastBlock != nullptr) {
    Block* previous = lastBlock->previous;
    ::operator delete(static_cast<void*>(lastBlock));
    lastBlock = previous;
  }
  cursor = inlineBytes;
  end = inlineBytes + InlineBytes;
  objectCount = 0;
  bytesHeld = 0;
}

void ChartObjectArena::OpenBlock(std::size_t bytes) {
  // The block takes what the objects so far and this one are allowed and the blocks before have
  // not used. Then a block of m objects earns the next one m * ChartObjectStorageCost, and one
  // that holds two objects or more earns more than it cost, so the blocks grow; the inline room
  // earns the first one the allowance of several objects. Make's static_assert keeps two of the
  // largest objects within that, so the lower clamp (a block of exactly this object) never
  // applies, and the bytes held never exceed the allowance.
  const std::uint64_t allowed = ChartObjectStorageCost * (objectCount + 1) - bytesHeld;
  const std::uint64_t payload = allowed > BlockOverhead ? allowed - BlockOverhead : 0;
  const std::size_t size = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      payload & ~std::uint64_t{Alignment - 1}, bytes, LargestBlock - BlockOverhead));
  auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
  block->previous = lastBlock;
  lastBlock = block;
  bytesHeld += size + BlockOverhead;
  cursor = reinterpret_cast<std::byte*>(block + 1);
  end = cursor + size;
}
