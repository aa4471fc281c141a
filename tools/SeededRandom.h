// SeededRandom: the one source of randomness of the game-folder generator. The engine's output
// sequence is fixed by the C++ standard and the helpers below use nothing implementation-defined,
// so a seed gives the same folder on every machine. Derive() makes independent streams for the
// parts of a folder (one per chart, one per replay), so that a chart does not change when the
// number of charts or replays written before it changes.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine(seed) {}

  // A seed for a sub-stream, from a parent seed and up to two indexes (splitmix64 finaliser).
  static std::uint64_t Derive(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0) {
    std::uint64_t z = seed ^ (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  std::uint64_t Next() { return engine(); }
  // Uniform in [low, high]; the modulo bias is irrelevant at these ranges.
  int Between(int low, int high) {
    return low + static_cast<int>(engine() % static_cast<std::uint64_t>(high - low + 1));
  }
  // True with probability p (0 to 1).
  bool Chance(double p) { return static_cast<double>(engine() >> 11) * 0x1.0p-53 < p; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(engine() % items.size())];
  }

 private:
  std::mt19937_64 engine;
};
