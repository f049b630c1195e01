// A busy multi-agency shift played by a seeded mix of legal and illegal
// operations: the load that the journal's replay is tested under. The
// driver's own generator picks the operations from the live state (mostly
// sensible ones, some stale, some wrong on purpose); the engine's random
// source is untouched by it, so the journal alone replays the shift.
#include "random_shift.h"

#include <cstdint>
#include <string>
#include <vector>

#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/core.h"
#include "korvane/resources.h"

namespace korvane_sim {
namespace {

using korvane::Json;

// A splitmix64 generator: a counter stepped by a fixed odd constant and then mixed, all in
// unsigned arithmetic that wraps. Equal seeds give equal sequences, so adding, dropping or
// reordering a single draw below changes the rest of the shift that a seed produces.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : x_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (x_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // An empty range gives 0 without using up a draw.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  // Percent out of 100: chance(8) holds for the draws 0 to 7. It costs one draw whatever the
  // answer.
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
  // The list must not be empty, since index 0 would be read regardless. The reference points into
  // the list and lasts only as long as its element does.
  template <typename T>
  const T& pick(const std::vector<T>& list) {
    return list[below(list.size())];
  }

 private:
  std::uint64_t x_;
};

// One operation ready for the engine. It holds its own copies of ids and texts, so it stays usable
// after the state it was chosen from has changed.
struct Plan {
  std::string op;
  Json args = Json::object();
};

// An incident id: usually a live one, sometimes one that never existed.
std::string incidentId(Draws& d, const korvane::GameState& s) {
  // With no incidents the test stops before the chance, so that path uses no draw.
  if (s.incidents.empty() || d.chance(8)) return "AMB-09999";
  return d.pick(s.incidents).id;
}

std::string unitId(Draws& d, const korvane::GameState& s) {
  if (s.units.empty() || d.chance(5)) return "NO UNIT";
  return d.pick(s.units).id;
}

// An open incident with an available unit of its service, when there is one.
bool sensibleDispatch(Draws& d, const korvane::GameState& s, Plan& plan) {
  // Pointers into the state's own list: good only because nothing runs on the engine while a plan
  // is being chosen.
  std::vector<const korvane::Incident*> open;
  for (const auto& inc : s.incidents) {
    if (!inc.closed && inc.answered) open.push_back(&inc);
  }
  if (open.empty()) return false;
  const korvane::Incident& inc = *open[d.below(open.size())];
  std::vector<std::string> free;
  for (const auto& unit : s.units) {
    if (unit.status == korvane::UnitStatus::Available && unit.service == inc.service) free.push_back(unit.id);
  }
  // On failure the plan is left untouched and the caller falls back to random ids, but the draw
  // that picked the incident is already spent.
  if (free.empty()) return false;
  plan = {"dispatchUnit", {{"unitId", d.pick(free)}, {"incidentId", inc.id}}};
  return true;
}

// Reads the state and never changes it. One draw of 24 picks the kind of operation, and stacked
// case labels act as weights: dispatching holds 3 of the 24, closing a CAD 1.
Plan choose(Draws& d, const korvane::GameState& s) {
  Plan plan;
  switch (d.below(24)) {
    case 0:
    case 1: {
      // The queue: the oldest unanswered call, or any incident at all.
      for (const auto& inc : s.incidents) {
        // The chance comes last, so only waiting calls use a draw. The first is taken 70% of the
        // time, the second 21% (0.3 x 0.7), and if all are passed over a random id is used.
        if (!inc.answered && !inc.closed && !inc.abandoned && d.chance(70)) {
          return {"selectIncident", {{"id", inc.id}}};
        }
      }
      return {"selectIncident", {{"id", incidentId(d, s)}}};
    }
    case 2: {
      if (s.incidents.empty()) return {"askQuestion", {{"key", "breathing"}}};
      const korvane::Incident& inc = d.pick(s.incidents);
      std::string key = inc.questions.empty() || d.chance(15) ? "no-such-question" : d.pick(inc.questions).key;
      return {"askQuestion", {{"incidentId", inc.id}, {"key", key}}};
    }
    case 3:
      return {"askFreeQuestion", {{"incidentId", incidentId(d, s)}, {"text", d.chance(50) ? "is he breathing" : "address?"}}};
    case 4:
    case 5: {
      if (s.incidents.empty()) return {"saveCad", {}};
      const korvane::Incident& inc = d.pick(s.incidents);
      // One draw decides type and priority together: both as expected, or each picked separately
      // from its full list. Braced lists are evaluated left to right, which keeps the order of the
      // draws fixed.
      bool right = d.chance(70);
      return {"saveCad",
              {{"incidentId", inc.id},
               {"type", right ? inc.expectedType : d.pick(korvane::CAD_TYPES)},
               {"priority", right ? inc.expectedPriority : d.pick(korvane::CAD_PRIORITIES)},
               {"address", "1 Test Street"},
               {"cad", "Caller reports " + inc.expectedType + "."}}};
    }
    case 6:
    case 7:
    case 8:
      // When the 75% chance fails, or no open incident and free unit were matched, the ids are
      // drawn independently, so the service or status may not fit.
      if (d.chance(75) && sensibleDispatch(d, s, plan)) return plan;
      return {"dispatchUnit", {{"unitId", unitId(d, s)}, {"incidentId", incidentId(d, s)}}};
    case 9:
      return {"closeCad", {{"incidentId", incidentId(d, s)}}};
    case 10: {
      int id = s.radioMessages.empty() ? 1 : d.pick(s.radioMessages).id;
      return {"ackRadio", {{"radioId", d.chance(5) ? 99999 : id}}};
    }
    case 11:
      return {"ackOldestRadio", {}};
    case 12: {
      if (s.radioMessages.empty()) return {"radioAction", {{"radioId", 1}, {"action", "backup"}}};
      const korvane::RadioMessage& m = d.pick(s.radioMessages);
      std::string action = m.actions.empty() || d.chance(20) ? "backup" : d.pick(m.actions).action;
      return {"radioAction", {{"radioId", m.id}, {"action", action}}};
    }
    case 13:
      return {"declareMajorIncident", {}};
    case 14:
      return {"linkDuplicate", {{"incidentId", incidentId(d, s)}}};
    case 15:
      return {d.chance(50) ? "startMealBreak" : "delayMealBreak", {{"unitId", unitId(d, s)}}};
    case 16:
      return {"endCall", {{"incidentId", incidentId(d, s)}}};
    case 17:
      // Targets run from 1 to 5.
      return {"dispatchAdditionalFireUnits", {{"incidentId", incidentId(d, s)}, {"targetCount", 1 + d.below(5)}}};
    case 18:
      return {d.chance(50) ? "startPursuit" : "resolvePoliceScene", {{"unitId", unitId(d, s)}}};
    case 19: {
      int id = s.systemAlerts.empty() ? 1 : d.pick(s.systemAlerts).id;
      return {"ackAlert", {{"alertId", id}}};
    }
    case 20: {
      static const std::vector<std::string> channels{"ALL", "AMB-OPS", "POL-OPS", "FIRE-OPS", "COMMAND", "CB"};
      return {"setRadioChannel", {{"channel", d.pick(channels)}}};
    }
    case 21:
      // The live session window: the desk loses or regains police dispatch,
      // so the session refuses some dispatches part of the time.
      return {"updateStation",
              {{"stationId", "LOCAL-001"},
               {"permissions", d.chance(50) ? Json::array({"VIEW_INCIDENTS", "ANSWER_CALLS", "UPDATE_CAD",
                                                           "DISPATCH_AMBULANCE", "DISPATCH_FIRE", "ACK_RADIO",
                                                           "DECLARE_MAJOR", "MANAGE_RESOURCES"})
                                             : Json::array({"VIEW_INCIDENTS", "ANSWER_CALLS", "UPDATE_CAD",
                                                           "DISPATCH_AMBULANCE", "DISPATCH_POLICE", "DISPATCH_FIRE",
                                                           "ACK_RADIO", "DECLARE_MAJOR", "MANAGE_RESOURCES",
                                                           "VIEW_POLICE_INTEL"})}}};
    case 22:
      return {"advanceReal", {{"ms", static_cast<int>(d.below(3000))}}};
    // Reached only by the draw 23, as 0 to 22 have their own cases.
    default: {
      // Wrong on purpose: bad arguments and names that do not exist.
      static const std::vector<Plan> wrong{{"dispatchUnit", {{"unitId", 7}}},
                                           {"setSpeed", {{"speed", 3}}},
                                           {"saveCad", {{"incidentId", "AMB-01001"}, {"priority", "Urgent"}}},
                                           {"noSuchOperation", {}}};
      return d.pick(wrong);
    }
  }
}

}  // namespace

RandomShiftSummary playRandomShift(korvane::Engine& engine, std::uint64_t seed, int minutes,
                                   const RandomShiftOptions& options) {
  Draws d(seed);
  RandomShiftSummary summary;
  // Every operation goes through here, set-up and finish included, so the summary counts them all.
  // An answer without "ok" counts as refused.
  auto run = [&](const std::string& op, const Json& args) {
    Json answer = engine.run(op, args);
    ++summary.operations;
    if (answer.value("ok", false)) ++summary.accepted;
    return answer;
  };
  if (options.recover) {
    // The page opens again: the start-up check offers the shift, the
    // player recovers it.
    run("checkRecovery", {});
    run("recoverActiveShift", {});
  } else {
    // The only use of `minutes`: a recovered shift does not take its length from it.
    run("prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}},
                          {"demand", "Extreme"},
                          {"shiftLength", minutes},
                          {"difficulty", "Standard"}});
    run("startShift", {});
  }
  static const std::vector<int> speeds{1, 2, 4, 8};
  run("setSpeed", {{"speed", 4}});
  // In seconds, to compare with shiftElapsed: 10 minutes gives 600. Zero switches the stop off.
  const double stopAt = options.stopAtMinute * 60.0;
  // The cap is tested once a round, and a round adds at most 5 operations (a tick, three plans, a
  // speed change), so the count can end slightly above it.
  while (engine.state().running && summary.operations < 200000) {
    // Returns past finishShift on purpose, leaving the shift running for the caller to export.
    // Elapsed time belongs to the shift, not to this call.
    if (stopAt > 0 && engine.state().shiftElapsed >= stopAt) return summary;
    run("tick", {{"count", 1 + static_cast<int>(d.below(12))}});
    int burst = static_cast<int>(d.below(4));
    for (int i = 0; i < burst; ++i) {
      // Chosen afresh for each operation, so a plan sees what the one before it changed.
      Plan plan = choose(d, engine.state());
      run(plan.op, plan.args);
    }
    if (d.chance(2)) run("setSpeed", {{"speed", d.pick(speeds)}});
  }
  // Reached both when the shift stops running by itself and when the cap ends the loop.
  run("finishShift", {});
  return summary;
}

}  // namespace korvane_sim
