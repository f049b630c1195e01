/*
 * Pseudo-random numbers in [0, 1). SeededRandom runs xoshiro256** on its own state, seeded through
 * splitmix64. WorldDraws instead derives each number from a counter and the elapsed time in
 * GameState, so equal states draw equal numbers, and each draw moves the counter on.
 */
#include <cmath>

#include "korvane/core.h"

namespace korvane {
namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

SeededRandom::SeededRandom(std::uint64_t seed) {
  for (auto& word : s_) word = splitmix64(seed);
}

double SeededRandom::next() {
  std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  // The top 53 bits fill a double exactly, and the scale 2^-53 keeps the result below 1.
  return static_cast<double>(result >> 11) * 0x1.0p-53;
}

double WorldRandom::draw(std::uint64_t counter, double shiftTime) {
  // Unsigned 64-bit arithmetic wraps modulo 2^64, a multiple of 2^32, so the
  // final reduction is exact however large the counter grows.
  double scaled = std::floor(shiftTime * 1000.0);
  std::uint64_t timePart = scaled > 0 ? static_cast<std::uint64_t>(scaled) : 0;
  // Counter 1 at time 0 gives 1103515245 + 12345 = 1103527590, whose last six digits make the draw
  // 0.527590.
  std::uint64_t n = (counter * 1103515245ull + timePart + 12345ull) & 0xffffffffull;
  return static_cast<double>(n % 1000000ull) / 1000000.0;
}

double WorldDraws::random() {
  std::uint64_t counter = state_.proceduralSeedCounter++;
  return WorldRandom::draw(counter, state_.shiftElapsed);
}

std::optional<std::size_t> WorldDraws::pickIndex(std::size_t size) {
  // Returns before random(), so an empty choice leaves the counter alone.
  if (size == 0) return std::nullopt;
  auto index = static_cast<std::size_t>(std::floor(random() * static_cast<double>(size)));
  return index < size ? index : size - 1;
}

bool WorldDraws::chance(double p) {
  double clamped = p < 0 ? 0 : (p > 1 ? 1 : p);
  return random() < clamped;
}

}  // namespace korvane
