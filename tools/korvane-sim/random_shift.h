// A seeded random shift for korvane-sim --random-shift (see random_shift.cpp).
#pragma once

#include <cstdint>

#include "korvane/ops.h"

namespace korvane_sim {

struct RandomShiftSummary {
  int operations = 0;
  int accepted = 0;
};

struct RandomShiftOptions {
  // Recover the autosaved shift from the store instead of starting one.
  bool recover = false;
  // Stop once this many minutes of the shift have passed, leaving it running
  // (a page closed mid-shift); 0 plays it to the end and finishes it.
  int stopAtMinute = 0;
};

// Plays a `minutes`-long shift of all three services at Extreme demand with
// a mix of legal and illegal operations drawn from `seed`, then finishes it.
RandomShiftSummary playRandomShift(korvane::Engine& engine, std::uint64_t seed, int minutes,
                                   const RandomShiftOptions& options = {});

}  // namespace korvane_sim
