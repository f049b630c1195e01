// What the staff subsystem's files share.
#pragma once

#include <string>
#include <string_view>

#include "korvane/core.h"

namespace korvane {

std::string upperText(std::string_view text);
void repaintStaff(World& world);

// Runs an operation of the table for a colleague, from the colleague's
// station, inside the operation that is running (the main step): checked,
// then applied, and journaled as an inner entry. A refusal is shown nowhere.
// Defined with the operation runner (ops/operations.cpp).
Json runColleagueOperation(World& world, std::string_view op, const Json& args, std::string_view station);

// True while the colleagues' cycle runs: their operations are refused at
// any other time, so no host can act in a colleague's name.
bool colleagueCycleRunning();

}  // namespace korvane
