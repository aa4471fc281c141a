// TextKey: a 64-bit key of texts and numbers, for compact sets and maps that keep keys instead of
// the texts themselves. FNV-1a over the bytes, then a strong final mix, so that texts that differ
// in one character spread over all 64 bits. Keys can collide: whoever finds a key equal must
// confirm the match on the data itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TextKey {
 public:
  void Add(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) state = (state ^ bytes[i]) * 0x100000001b3ULL;
  }
  void Add(const std::string& text) {
    Add(text.data(), text.size());
    Add(static_cast<std::uint64_t>(text.size()));  // "ab"+"c" differs from "a"+"bc"
  }
  void Add(std::uint64_t value) { Add(&value, sizeof value); }
  std::uint64_t Finish() const {
    std::uint64_t z = state + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // The key of one text.
  static std::uint64_t Of(const std::string& text) {
    TextKey key;
    key.Add(text);
    return key.Finish();
  }

 private:
  std::uint64_t state = 0xcbf29ce484222325ULL;
};
