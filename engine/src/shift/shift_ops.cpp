// Operations of the shift itself (prepare, start, step, speed, end, sign-on,
// recovery) and the driver's own: tick, advanceReal, get, panel, redraw and
// signature.
#include <algorithm>

#include "korvane/journal.h"
#include "korvane/ops.h"
#include "korvane/panels.h"
#include "korvane/persist.h"
#include "korvane/session.h"
#include "korvane/shift.h"
#include "ops/registry.h"

namespace korvane {
namespace {

Prepared prepareCustomOp(World&, Args& args) {
  ShiftChoice choice;
  args.optionalString("scenario", choice.scenario);
  args.strings("services", choice.services);
  args.string("demand", choice.demand);
  args.integer("shiftLength", choice.shiftLength);
  args.string("difficulty", choice.difficulty);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (auto error = checkShiftChoice(choice)) return Prepared::refuse(*error);
  return Prepared::accept([choice](World& w) {
    prepareCustom(w, choice);
    return Json{{"mode", w.state.mode}, {"gameMode", gameModeLabel(w.state)}};
  });
}

Prepared startShiftOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    startShift(w);
    return Json(nullptr);
  });
}

Prepared gameTickOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    gameTick(w);
    return Json(nullptr);
  });
}

Prepared setSpeedOp(World&, Args& args) {
  args.require("speed");
  int speed = -1;
  args.integer("speed", speed);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (std::find(SPEEDS.begin(), SPEEDS.end(), speed) == SPEEDS.end()) {
    return Prepared::refuse("Speed must be 0, 1, 2, 4 or 8.");
  }
  return Prepared::accept([speed](World& w) {
    setSpeed(w, speed);
    return Json{{"speed", w.state.speed}};
  });
}

// The sign-on dialog's START SHIFT: the fields it leaves out keep the
// workstation's current identity.
Prepared signOnOp(World& world, Args& args) {
  SignOn signOn;
  signOn.operatorName = world.state.workstationIdentity.operatorName;
  signOn.callsign = world.state.workstationIdentity.callsign;
  signOn.stationId = world.state.workstationIdentity.stationId;
  signOn.deskName = world.state.workstationIdentity.deskName;
  args.string("operatorName", signOn.operatorName);
  args.string("callsign", signOn.callsign);
  args.string("stationId", signOn.stationId);
  args.string("deskName", signOn.deskName);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (auto error = checkSignOn(world.state, signOn)) return Prepared::refuse(*error);
  return Prepared::accept([signOn](World& w) {
    signOnAndStartShift(w, signOn);
    return Json{{"stationId", w.state.workstationIdentity.stationId}, {"gameMode", gameModeLabel(w)}};
  });
}

Prepared recoverActiveShiftOp(World& world, Args&) {
  if (!world.store().get(ACTIVE_SHIFT_KEY)) return Prepared::refuse("No interrupted shift is saved.");
  return Prepared::accept([](World& w) { return Json{{"recovered", recoverActiveShift(w)}}; });
}

Prepared finishShiftOp(World&, Args&) {
  return Prepared::accept([](World& w) { return Json{{"finished", finishShift(w)}}; });
}

// Runs the main step `count` times; with the manual clock each step is 250 ms
// of real time, as the client's timer would space them.
Prepared tickOp(World&, Args& args) {
  int count = 1;
  args.integer("count", count);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (count < 0 || count > 10000000) return Prepared::refuse("Argument 'count' must be 0 to 10000000.");
  return Prepared::accept([count](World& w) {
    for (int i = 0; i < count; ++i) {
      if (ManualClock* clock = w.manualClock()) clock->advance(TICK_MS);
      gameTick(w);
    }
    return Json{{"simTime", w.state.simTime}, {"shiftElapsed", w.state.shiftElapsed}};
  });
}

Prepared advanceRealOp(World& world, Args& args) {
  args.require("ms");
  double ms = 0;
  args.number("ms", ms);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (!world.manualClock()) {
    return Prepared::refuse("advanceReal needs the manual clock; this engine runs on real time.");
  }
  if (ms < 0 || ms > 1e12) return Prepared::refuse("Argument 'ms' must be 0 or more.");
  return Prepared::accept([ms](World& w) {
    w.manualClock()->advance(static_cast<std::int64_t>(ms));
    w.pump();
    return Json{{"nowMs", w.nowMs()}};
  });
}

// Fires the real-time delays that are due. The shift's tick does this on its
// own; the page also calls it on its own clock, at the next due time this
// answers with (null when nothing is queued), so "50 ms later" means 50 ms.
Prepared pumpOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    w.pump();
    auto next = w.nextDelayDueMs();
    return Json{{"nowMs", w.nowMs()}, {"nextDueMs", next ? Json(*next) : Json(nullptr)}};
  });
}

Prepared getOp(World& world, Args& args) {
  std::string pointer;
  args.string("pointer", pointer);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  std::string error;
  auto value = readState(world.state, pointer, error);
  if (!value) return Prepared::refuse(error);
  return Prepared::accept([v = std::move(*value)](World&) { return v; });
}

Prepared panelOp(World&, Args& args) {
  args.require("name");
  std::string name;
  args.string("name", name);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  const auto& names = panelNames();
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return Prepared::refuse("Unknown panel: " + name + ".");
  }
  return Prepared::accept([name](World& w) {
    std::string error;
    return buildPanel(w, name, error).value_or(Json(nullptr));
  });
}

// Marks panels stale ("all" for the game screen), so that the frame around
// this operation hands over their view models: a page's full redraw in one
// crossing. Changes nothing in the world.
Prepared redrawOp(World&, Args& args) {
  args.require("panels");
  std::vector<std::string> names;
  args.strings("panels", names);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  std::vector<Panel> panels;
  const auto& built = panelNames();
  for (const auto& name : names) {
    auto panel = panelFromName(name);
    bool known = panel == Panel::All || std::find(built.begin(), built.end(), name) != built.end();
    if (!panel || !known) return Prepared::refuse("Unknown panel: " + name + ".");
    panels.push_back(*panel);
  }
  return Prepared::accept([panels](World& w) {
    w.repaint(panels);
    return Json(nullptr);
  });
}

Prepared signatureOp(World&, Args&) {
  return Prepared::accept([](World& w) { return Json{{"signature", w.signature()}}; });
}

// The journal as JSON lines (korvane/journal.h): for a bug report or a replay.
Prepared journalOp(World&, Args&) {
  return Prepared::accept([](World& w) { return Json{{"text", journalText(w)}}; });
}

}  // namespace

const std::vector<OperationEntry>& shiftOperations() {
  static const std::vector<OperationEntry> entries{
      {"signOnAndStartShift", signOnOp}, {"recoverActiveShift", recoverActiveShiftOp},
      {"prepareCustom", prepareCustomOp}, {"startShift", startShiftOp}, {"gameTick", gameTickOp},
      {"setSpeed", setSpeedOp},           {"finishShift", finishShiftOp}, {"tick", tickOp},
      {"advanceReal", advanceRealOp},     {"pump", pumpOp},               {"get", getOp, false},
      {"panel", panelOp, false},          {"signature", signatureOp, false}, {"journal", journalOp, false},
      {"redraw", redrawOp, false},
  };
  return entries;
}

}  // namespace korvane
