// The crews' shifts and protected meal breaks.
#include "dispatch/units_internal.h"

namespace korvane {

// The checks run in sequence, not as alternatives, so a unit that books on can also end its shift
// or have its break flagged in the same pass.
void updateRoster(World& world, double dt) {
  GameState& s = world.state;
  for (auto& unit : s.units) {
    if (unit.status == UnitStatus::NotStarted && s.simTime >= unit.shiftStart) {
      unit.status = UnitStatus::Available;
      world.showBanner(unit.id + " has booked on duty.");
      world.addLog(unit.id + " BOOKED ON DUTY");
    }
    // Only an Available unit is signed off here; a busy crew works on past shiftEnd.
    if (unit.status == UnitStatus::Available && s.simTime >= unit.shiftEnd) {
      unit.status = UnitStatus::OffDuty;
      world.addLog(unit.id + " FINISHED SHIFT");
      continue;
    }
    if (unit.status == UnitStatus::MealBreak) {
      unit.breakRemaining -= dt;
      if (unit.breakRemaining <= 0) {
        unit.breakTaken = true;
        // freeStatus decides what follows, since the shift may have run out during the break.
        unit.status = freeStatus(s, unit);
        world.addLog(unit.id + " MEAL BREAK COMPLETE");
      }
      continue;
    }
    // Only the two meal actions clear a due break; a busy crew keeps the flag.
    if (!unit.breakTaken && unit.status == UnitStatus::Available) {
      bool inWindow = s.simTime >= unit.mealStart && s.simTime <= unit.mealEnd;
      // Once delayed, a break is not flagged inside its moved window, only after the moved mealEnd
      // has passed.
      if ((inWindow && !unit.breakDelayed) || s.simTime > unit.mealEnd) unit.breakDue = true;
    }
  }
}

// A break need not be due to be started. breakTaken is set later, when updateRoster sees the time
// run out.
bool startMealBreak(World& world, std::string_view unitId) {
  Unit* unit = findUnit(world.state, unitId);
  if (!unit || unit->status != UnitStatus::Available) return false;
  unit->status = UnitStatus::MealBreak;
  unit->breakRemaining = MEAL_BREAK_SECONDS;
  unit->breakDue = false;
  if (world.state.stats) ++world.state.stats->breaksTaken;
  world.addLog(unit->id + " STARTED PROTECTED MEAL BREAK");
  units::repaint(world, {Panel::Resources, Panel::Map, Panel::Cover});
  return true;
}

bool delayMealBreak(World& world, std::string_view unitId) {
  Unit* unit = findUnit(world.state, unitId);
  // Clearing breakDue below makes a second delay fail until updateRoster flags the break again.
  if (!unit || !unit->breakDue) return false;
  unit->breakDelayed = true;
  unit->mealStart += MEAL_DELAY_SECONDS;
  unit->mealEnd += MEAL_DELAY_SECONDS;
  unit->breakDue = false;
  if (world.state.stats) ++world.state.stats->breaksDelayed;
  world.showBanner(unit->id + " meal break delayed by control. Crew welfare impact recorded.");
  world.addLog(unit->id + " MEAL BREAK DELAYED");
  units::repaint(world, {Panel::Resources});
  return true;
}

}  // namespace korvane
