// The shift: its start, its 250 ms main step and its end. This is the layer
// above every subsystem: the main step calls calls, dispatch, services,
// persist and session in the game's order, and the shift-wide sequences that
// start or resume a shift (sign-on, recovery) run here, so no subsystem
// reaches back up to start, step or end the shift itself.
//
// The operation table and the panel table are put together here as well,
// from the lists each subsystem contributes.
//
//   korvane::prepareCustom(world, choice);   // core: the custom-session choice
//   korvane::startShift(world);
//   for (int i = 0; i < 40; ++i) korvane::gameTick(world);   // ten sim-seconds at 1x
//   korvane::finishShift(world);
#pragma once

#include "korvane/core.h"
#include "korvane/session.h"

namespace korvane {

void startShift(World& world);
// The main step: clocks, calls, hospitals, incidents, rosters, routing,
// units, abandonment, alerts, suspects, radio, autosave, kernel, patrols.
void gameTick(World& world);
// Speeds 0, 1, 2, 4 and 8 only (checked by the caller).
void setSpeed(World& world, int speed);
// True when this call ended the shift; a second call changes nothing.
bool finishShift(World& world);

// Signs the workstation on (korvane/session.h) and starts the shift; the mode
// label then ends in " • " + the station id.
void signOnAndStartShift(World& world, const SignOn& signOn);

// RECOVER SHIFT: merges the saved fields into the state (korvane/persist.h)
// and resumes the shift at the saved speed. False when there was nothing to
// recover or it failed (the autosave is then deleted and the error banner
// says so).
bool recoverActiveShift(World& world);

}  // namespace korvane
