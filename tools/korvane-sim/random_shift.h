// A seeded random shift for korvane-sim --random-shift (see random_shift.cpp).
#pragma once

#include <cstdint>

#include "korvane/ops.h"

namespace korvane_sim {

struct RandomShiftSummary {
  int operations = 0;
  int accepted = 0;
};

// Plays a `minutes`-long shift of all three services at Extreme demand with
// a mix of legal and illegal operations drawn from `seed`, then finishes it.
RandomShiftSummary playRandomShift(korvane::Engine& engine, std::uint64_t seed, int minutes);

}  // namespace korvane_sim
