// The shift lifecycle: the start sequence, the 250 ms main step and the
// shift end, with the sequences that start or resume a shift (sign-on,
// recovery). This is the top layer: each step calls its subsystem through
// that subsystem's public header, in the game's order. Steps owned by
// subsystems that are not built yet are marked where they run; they change
// nothing until then.
#include "korvane/shift.h"

#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/core.h"
#include "korvane/creator.h"
#include "korvane/dispatch.h"
#include "korvane/persist.h"
#include "korvane/police.h"
#include "korvane/routes.h"
#include "korvane/services.h"
#include "korvane/session.h"
#include "korvane/staff.h"
#include "korvane/training.h"
#include "korvane/story.h"
#include "korvane/world.h"

namespace korvane {
namespace {

Json copyList(const Json& list) { return list.is_array() ? list : Json::array(); }

void repaint(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

}  // namespace

void startShift(World& world) {
  GameState& s = world.state;
  const Catalogue& catalogue = world.catalogue();
  bool overflow = s.scenario && *s.scenario == "overflow";
  bool hospitalPressure = s.scenario && *s.scenario == "hospital";

  // 1. Clocks.
  s.speed = 1;
  s.simTime = 68400;
  s.shiftElapsed = 0;
  s.running = true;
  // 2. Incidents emptied; units from the rosters of the enabled services and
  //    the specialists; per-shift copies of the catalogue records.
  s.incidents.clear();
  s.units = makeUnits(world);
  s.hospitals = makeHospitals(world);
  s.custodySuites = makeCustodySuites(world);
  const Json* centres = member(catalogue.dataset("neighbours"), "centres");
  s.neighbourCentres = centres ? copyList(*centres) : Json::array();
  // 3. The address search's marker belonged to the last shift's map.
  s.selectedIncidentId.reset();
  s.searchMarker = nullptr;
  s.nextIncidentNumber = 1001;
  s.stats = defaultStats();
  // 4.
  s.nextCallIn = overflow ? 2 : 4;
  s.nextHospitalEvent = hospitalPressure ? 20 : 120;
  s.intelligentRouting = overflow;
  s.autoRoutingActivated = false;
  // 5.
  s.systemAlerts.clear();
  s.radioMessages.clear();
  s.suspects.clear();
  s.nextAlertId = 1;
  s.nextRadioId = 1;
  // 6. Live travel estimates; the live route cache outlives the shift.
  clearLiveEtas(world);
  // 7. Game screen, speed 1.
  world.effect(EffectKind::Screen, {{"name", "game"}});
  setSpeed(world, 1);
  // 8-9. The game-mode label and the cleared call panel are drawn from the state.
  // 10.
  std::string name = s.profile ? s.profile->name : "";
  std::string callsign = s.profile ? s.profile->callsign : "";
  world.addLog("SHIFT STARTED — " + name + " / " + callsign);
  // 11. The live map is (re)initialised 50 ms later by the client's map.
  world.after(50, [](World& w) { w.effect(EffectKind::Map, {{"action", "init"}}); });
  // 12.
  repaint(world, {Panel::All});
  // 13. One 250 ms repeating timer drives the main step.
  world.effect(EffectKind::Timer, {{"running", true}, {"intervalMs", TICK_MS}});
  // 14.
  s.commandEvents.clear();
  // 15.
  s.lastAutosaveReal = world.nowMs();
  if (s.trainingMode) {
    s.incidents.clear();
    s.selectedIncidentId.reset();
    s.nextCallIn = 999;
    scheduleTrainingCall(world);
  }
  // 16. The simulation kernel and the local session; a sign-on extends the
  //     mode label after the start.
  world.gameModeSuffix.clear();
  qkInitKernel(world);
  // 17.
  if (!s.worldSettings) s.worldSettings = WorldSettings{};
  // 18. Control-room staff: the briefing's colleagues take their desks.
  initControlRoomStaff(world);
  // 19.
  s.nextSelfGeneratedPolice = 75 + world.worldDraws().random() * 90;
  for (auto& incident : s.incidents) normaliseLineState(incident);
  // 20. A creator project's triggers, units and first incident.
  creatorShiftStarted(world);
}

void setSpeed(World& world, int speed) {
  GameState& s = world.state;
  if (s.dedicatedMode && s.running) {
    s.speed = 0;
    world.showBanner("Simulation time is controlled by the dedicated server.");
    repaint(world, {Panel::Topbar});
    return;
  }
  s.speed = speed;
  repaint(world, {Panel::Topbar});
  kernelSetSpeed(world, speed);
}

void gameTick(World& world) {
  GameState& s = world.state;
  world.pump();
  // A workstation of a shared shift only shows the authority's views.
  if (s.multiplayerRole == MultiplayerRole::Guest && s.running) return;

  if (s.running && s.speed != 0) {
    // 2.
    double dt = TICK_SECONDS * s.speed;
    s.simTime += dt;
    s.shiftElapsed += dt;
    s.nextCallIn -= dt;
    s.nextHospitalEvent -= dt;
    // 3.
    if (s.nextCallIn <= 0) generateScheduledCall(world);
    // 4. Hospital status event, then the next one.
    if (s.nextHospitalEvent <= 0) {
      hospitalStatusEvent(world);
      s.nextHospitalEvent = 90 + world.random() * 150;
    }
    // 5.
    updateIncidents(world);
    // 6. Unit rosters: booking on, going off duty, meal breaks.
    updateRoster(world, dt);
    // 7.
    updateIntelligentRouting(world, dt);
    // 8. Unit movement, scene, conveyance and handover, with pursuits.
    updateUnits(world, dt, serviceCycles());
    // 9.
    updateAbandonment(world);
    // 10.
    repaint(world, {Panel::Clocks});
    // 11.
    if (s.shiftLength > 0 && s.shiftElapsed >= s.shiftLength * 60.0) finishShift(world);
  }
  // 12.
  if (s.running && s.speed != 0) updateUnackedAlerts(world);
  // 13. Suspects move; then radio misses.
  if (s.running && s.speed != 0) updateSuspects(world, TICK_SECONDS * s.speed);
  if (s.running && s.speed != 0) updateRadioMisses(world);
  // 14. Autosave, paused or not, when more than 10 s of real time have passed.
  autosaveIfDue(world);
  // 15. Kernel clock and engine badge.
  kernelAfterStep(world);
  // 16. Living world: due evolutions of procedural incidents.
  if (s.running && s.speed != 0) updateLivingWorld(world);
  // 17. Colleagues, over the sim-seconds this step added; then self-generated police work.
  if (s.running && s.speed != 0) runControlStaffStep(world);
  if (s.running && s.speed != 0) updateSelfGeneratedPolice(world, TICK_SECONDS * s.speed);
  // 18. Callers with a personality may hang up on their own.
  if (s.running && s.speed != 0) updateCallerDisconnects(world, TICK_SECONDS * s.speed);
  // 19. Creator triggers.
  if (s.running && s.speed != 0) updateCreatorTriggers(world);
}

bool finishShift(World& world) {
  GameState& s = world.state;
  // 1. A second call (button and timer together) is harmless.
  if (!s.running) return false;
  // 2. The colleagues' figures are read from their records by the report;
  //    their career record gains this shift.
  saveStaffHistory(world);
  // 3.
  kernelShiftEnded(world);
  // 4.
  s.running = false;
  world.effect(EffectKind::Timer, {{"running", false}});
  // 5. The score, and in story mode the career's points and save.
  storyShiftScored(world);
  // The report is drawn from the finished shift's statistics.
  world.effect(EffectKind::Screen, {{"name", "report"}});
  world.repaint({Panel::Report});
  // 6. The active-shift autosave is deleted.
  clearActiveShiftSave(world);
  // 7.
  qkUpdateEngineStatus(world, "SHIFT COMPLETE");
  // 10. The career's management tier follows its points.
  storyShiftClosed(world);
  return true;
}

void signOnAndStartShift(World& world, const SignOn& signOn) {
  // 1-3. Identity, the kernel's local station, the profile.
  korvane::signOn(world, signOn);
  // 4-5.
  startShift(world);
  world.gameModeSuffix = " • " + world.state.workstationIdentity.stationId;
  world.repaint({Panel::Topbar});
  // 6. The stored workstation layout is applied 120 ms later by the workstation layout subsystem.
}

bool recoverActiveShift(World& world) {
  // 1-2. The saved fields over the state.
  std::optional<int> speed = restoreActiveShift(world);
  if (!speed) return false;
  // 3. The game screen at the saved speed. The routing protocol button and
  //    the call area are drawn from the state.
  world.effect(EffectKind::Screen, {{"name", "game"}});
  setSpeed(world, *speed);
  world.after(50, [](World& w) { w.effect(EffectKind::Map, {{"action", "init"}}); });
  repaint(world, {Panel::All, Panel::RecoveryPrompt});
  // 4.
  world.effect(EffectKind::Timer, {{"running", true}, {"intervalMs", TICK_MS}});
  world.showBanner("Interrupted shift recovered. Routes will refresh as new movements are assigned.");
  // 5. 80 ms later the kernel starts for the recovered state. No colleagues
  //    join: the shift skips the sign-on.
  world.after(80, [](World& w) { qkInitKernel(w); });
  return true;
}

}  // namespace korvane
