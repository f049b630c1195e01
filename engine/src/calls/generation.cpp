// Call generation: the call timer, and turning a call script into an
// incident record (public calls, second callers, callbacks, linked CADs).
#include <algorithm>
#include <cstdio>

#include "calls/call_support.h"
#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/session.h"
#include "korvane/world.h"

namespace korvane {
namespace {

// Turns call scripts into incidents and sets the delay before the next call. generateScheduledCall
// is the timer's path; spawnIncident does the work for it and for forced, second-caller, callback
// and linked calls. It settles refusals first, then picks a script from the "templates" dataset,
// copies it into a new record, adapts that to the kind of call and appends it to the incident
// list. Appending may move the list's storage, so pointers into it are good only until then.
// Choices made here mostly use world.random(), so an added or moved draw shifts the ones after it.
struct DemandRange {
  const char* demand;
  double low, high;
};

// demandRange falls back to the second entry, so Normal must keep its place.
constexpr DemandRange DEMAND_RANGES[] = {
    {"Quiet", 45, 75}, {"Normal", 28, 55}, {"Busy", 18, 35}, {"Extreme", 10, 22}};

const DemandRange& demandRange(std::string_view demand) {
  for (const auto& range : DEMAND_RANGES) {
    if (demand == range.demand) return range;
  }
  return DEMAND_RANGES[1];  // an unknown demand calls at the normal rate
}

bool enabled(const GameState& s, const std::string& service) {
  return std::find(s.enabledServices.begin(), s.enabledServices.end(), service) != s.enabledServices.end();
}

// Uniform index in [0, size) from one ordinary draw.
std::size_t pickIndex(World& world, std::size_t size) {
  // The size must not be zero, or size - 1 wraps round. A draw of 0.6 over 4 entries gives 2.4,
  // hence index 2; the min keeps a product that rounds up to the size inside the list.
  auto index = static_cast<std::size_t>(world.random() * static_cast<double>(size));
  return std::min(index, size - 1);
}

// Every script of an enabled service is equally likely.
const Json* pickScript(World& world) {
  const Json& scripts = world.catalogue().dataset("templates");
  if (!scripts.is_array()) return nullptr;
  std::vector<const Json*> pool;
  for (const auto& script : scripts) {
    if (enabled(world.state, callScriptService(script))) pool.push_back(&script);
  }
  // Returns before drawing, which also keeps pickIndex from being given an empty pool.
  if (pool.empty()) return nullptr;
  return pool[pickIndex(world, pool.size())];
}

std::vector<std::string> stringList(const Json& script, const char* key) {
  std::vector<std::string> out;
  if (const Json* list = member(script, key); list && list->is_array()) {
    for (const auto& item : *list) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }
  return out;
}

// The incident's own copies of everything the script says.
void copyScript(const Json& script, Incident& inc) {
  inc.service = OpenEnum<Service>::fromText(callScriptService(script));
  inc.templateKey = getString(script, "key");
  // The script's type and priority are the expected answers that scoreCad compares with the
  // player's selection, so they are not written to the selected fields here.
  inc.expectedType = getString(script, "type");
  inc.expectedPriority = getString(script, "priority");
  inc.caller = getString(script, "caller");
  inc.patient = getString(script, "patient");
  const Json* age = member(script, "age");
  // Kept as the script has it, number or text; anything else becomes empty text.
  inc.age = age && (age->is_number() || age->is_string()) ? *age : Json("");
  inc.address = getString(script, "address");
  inc.lat = getNumber(script, "lat");
  inc.lon = getNumber(script, "lon");
  inc.opener = getString(script, "opener");
  inc.truth = stringList(script, "truth");
  if (const Json* questions = member(script, "questions"); questions && questions->is_array()) {
    for (const auto& q : *questions) {
      // An entry with fewer than three items, or with a non-text item among the first three, is
      // left out and the rest still load.
      if (q.is_array() && q.size() >= 3 && q[0].is_string() && q[1].is_string() && q[2].is_string()) {
        inc.questions.push_back({q[0].get<std::string>(), q[1].get<std::string>(), q[2].get<std::string>()});
      }
    }
  }
  if (const Json* freeMap = member(script, "freeMap"); freeMap && freeMap->is_object()) {
    for (auto it = freeMap->begin(); it != freeMap->end(); ++it) {
      // askFreeQuestion searches lower-cased text for these keys, so one with a capital ASCII
      // letter never matches.
      if (it.value().is_string()) inc.freeMap.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  inc.requiredCapabilities = stringList(script, "requiredCapabilities");
  if (const Json* d = member(script, "deterioration"); d && d->is_object()) {
    inc.deterioration =
        Deterioration{getNumber(*d, "after"), getString(*d, "callback"), stringList(*d, "newFacts"),
                      getString(*d, "priority")};
  }
  if (inc.service == Service::Police) {
    inc.policeMeta = PoliceMeta{getBool(script, "suspectMovement"), getNumber(script, "arrestChance"),
                                getNumber(script, "medicalChance"), getNumber(script, "backupChance"),
                                getString(script, "suspectDescription", "Suspect")};
  }
  if (inc.service == Service::Fire) {
    inc.fireMeta = FireMeta{getNumber(script, "policeChance"), getNumber(script, "medicalChance"),
                            static_cast<int>(getNumber(script, "requiredFireUnits", 1))};
  }
}

void addUnique(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

std::string masterEventId(int number) {
  char digits[16];
  // Pads to four digits and grows beyond that: 7 gives EVT-0007, 12345 gives EVT-12345.
  std::snprintf(digits, sizeof digits, "%04d", number);
  return std::string("EVT-") + digits;
}

// A linked CAD joins its source's master event, which is opened if needed,
// and is linked both ways with every incident already under it.
void joinMasterEvent(GameState& s, Incident& source, Incident& inc) {
  // The event is opened and counted once; later CADs linked to the same source reuse its id.
  if (!source.masterId) {
    source.masterId = masterEventId(s.nextMasterEvent++);
    if (s.stats) s.stats->multiAgencyEvents++;
  }
  inc.masterId = source.masterId;
  addUnique(source.linkedIds, inc.id);
  inc.linkedIds = {source.id};
  for (auto& other : s.incidents) {
    // inc is not in the list yet, so it cannot meet itself here. If A already has B and C joins
    // through A, then A lists B and C, B lists A and C, and C lists A and B.
    if (other.id == source.id || other.masterId != inc.masterId) continue;
    addUnique(other.linkedIds, inc.id);
    addUnique(inc.linkedIds, other.id);
  }
  if (s.stats) s.stats->linkedIncidents++;
}

}  // namespace

// The first script with the key wins. The result points into the catalogue's dataset, not to a
// copy.
const Json* findCallScript(const Catalogue& catalogue, std::string_view key) {
  const Json& scripts = catalogue.dataset("templates");
  if (!scripts.is_array()) return nullptr;
  for (const auto& script : scripts) {
    if (getString(script, "key") == key) return &script;
  }
  return nullptr;
}

// pickScript and copyScript both ask here, so a script with no service is filtered and recorded
// alike as AMBULANCE.
std::string callScriptService(const Json& script) { return getString(script, "service", "AMBULANCE"); }

void addWorldTimeline(World& world, Incident& incident, std::string_view kind, std::string_view text) {
  // spawnIncident reads this flag to avoid adding a second "created" entry.
  incident.hasTimeline = true;
  incident.worldTimeline.push_back(
      {world.state.worldEventSeq++, world.state.shiftElapsed, std::string(kind), std::string(text)});
}

void scheduleNextCall(World& world) {
  const DemandRange& range = demandRange(world.state.demand);
  // At Normal demand a draw of 0.5 gives 28 + 0.5 * 27 = 41.5.
  world.state.nextCallIn = range.low + world.random() * (range.high - range.low);
}

void generateScheduledCall(World& world) {
  // The result is ignored on purpose of the timer: the next call is scheduled even when none could
  // be made.
  spawnIncident(world, {});
  scheduleNextCall(world);
}

std::optional<std::string> findCallbackSourceV16(const GameState& state, std::string_view templateKey) {
  const Incident* best = nullptr;
  for (const auto& inc : state.incidents) {
    if (inc.templateKey != templateKey || inc.closed || inc.callbackOf || !callbackEligibleV16(inc)) continue;
    // Keeps the latest matching call; on equal times the one later in the list wins.
    if (!best || inc.createdAt >= best->createdAt) best = &inc;
  }
  if (!best) return std::nullopt;
  return best->id;
}

// Returns the new incident's id, or nothing when a callback has no source, a named incident is
// unknown or no script is available.
std::optional<std::string> spawnIncident(World& world, const SpawnOptions& options) {
  GameState& s = world.state;
  const std::size_t before = s.incidents.size();
  const bool linked = options.linkedTo.has_value();

  // 1. A callback needs a first call to report on.
  std::optional<std::string> callbackSource;
  if (options.callback) {
    callbackSource = findCallbackSourceV16(s, options.forcedKey.value_or(""));
    if (!callbackSource) return std::nullopt;
  }
  if (linked && !findIncident(s, *options.linkedTo)) return std::nullopt;
  if (options.duplicateOf && !findIncident(s, *options.duplicateOf)) return std::nullopt;

  // 2. An unforced public call is a procedural incident of the living world
  //    most of the time, when the catalogue carries its dataset; without it
  //    no world draw is spent here.
  if (!options.forcedKey && !options.duplicateOf && !options.callback && !linked &&
      hasProceduralWorld(world.catalogue()) && world.worldDraws().chance(0.72)) {
    // Leaves at once, so none of the steps below, including the statistics and the origin marking,
    // run here for a procedural call.
    return spawnProceduralIncident(world);
  }

  // 3. The script.
  const Json* script = options.forcedKey ? findCallScript(world.catalogue(), *options.forcedKey) : nullptr;
  // A forced key that matches no script falls back to a random one instead of failing.
  if (!script) script = pickScript(world);
  if (!script) return std::nullopt;

  // 4. Sometimes a new call is a second caller for an incident already open.
  std::optional<std::string> duplicateOf = options.duplicateOf;
  if (!options.callback && !linked && !duplicateOf) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < s.incidents.size(); ++i) {
      // Second callers are not candidates, so a randomly chosen duplicate points at a first call
      // and no chain forms.
      if (!s.incidents[i].closed && !s.incidents[i].duplicateOf) candidates.push_back(i);
    }
    if (!candidates.empty()) {
      bool friday = s.scenario && *s.scenario == "friday";
      // Drawn only when a candidate exists; a second draw then picks which one.
      if (world.random() < (friday ? 0.22 : 0.08)) {
        duplicateOf = s.incidents[candidates[pickIndex(world, candidates.size())]].id;
      }
    }
  }

  // 5. The record.
  Incident inc;
  copyScript(*script, inc);
  // Needs the service that copyScript has just set. The number is taken after the refusals above,
  // so a refused call does not use one up.
  inc.id = incidentId(inc.service.text(), s.nextIncidentNumber++);
  const Incident* first = duplicateOf ? findIncident(s, *duplicateOf) : nullptr;
  const Incident* source = linked ? findIncident(s, *options.linkedTo) : nullptr;
  if (first) inc.caller = "Second caller";
  // The place comes from the existing incident, not the script; a link source takes precedence
  // over a first call.
  if (const Incident* place = source ? source : first) {
    inc.address = place->address;
    inc.lat = place->lat;
    inc.lon = place->lon;
  }
  if (options.callback) {
    std::string text = inc.deterioration ? inc.deterioration->callback : "";
    inc.opener = "CALLBACK: " + (text.empty() ? std::string("Caller reports a change in condition.") : text);
  } else if (source) {
    inc.opener = inc.service.str() + " linked response requested for existing incident " + source->id + ".";
  } else if (first) {
    inc.opener = "I'm calling about the same emergency at " + first->address +
                 ". There are already people there calling for help.";
  }
  inc.createdAt = s.shiftElapsed;
  // A linked CAD has no caller waiting, so it starts as answered and needs no ANSWER_CALL on
  // selection.
  inc.status = linked ? "LINKED CAD" : "WAITING";
  inc.answered = linked;
  if (source) {
    inc.conversation.emplace_back("system", "Linked service CAD created from " + source->id + ".");
    inc.cad = "LINKED FROM " + source->id + ". " + source->opener;
    // Filled in with the expected values, so scoreCad accepts type and priority unless they are
    // changed later.
    inc.selectedType = inc.expectedType;
    inc.selectedPriority = inc.expectedPriority;
  }
  inc.duplicateOf = duplicateOf;
  inc.deteriorated = options.callback;

  // 6. Linked CADs share a master event with their source.
  if (linked) joinMasterEvent(s, *findIncident(s, *options.linkedTo), inc);

  // 7. Into the incident list.
  const std::string id = inc.id;
  s.incidents.push_back(std::move(inc));
  Incident& added = s.incidents.back();
  if (s.stats) {
    // Linked CADs and callbacks count as received calls too.
    s.stats->callsReceived++;
    if (added.service == Service::Police) s.stats->policeCalls++;
    if (added.service == Service::Fire) s.stats->fireCalls++;
    if (options.callback) s.stats->callbacks++;
  }
  world.addLog(std::string(linked ? "LINKED CAD" : "999 CALL") + " CREATED — " + id);
  calls::repaint(world, {Panel::All});
  // 8.
  calls::audioCue(world, "call");
  // 9.
  if (!added.hasTimeline) addWorldTimeline(world, added, "created", "Incident created from handcrafted scenario content.");
  // 10. Line state.
  if (options.callback) {
    // A callback rings as a new unanswered call, and callbackOf keeps it from becoming the source
    // of another callback.
    added.callbackOf = callbackSource;
    added.lineState = LineState::Ringing;
    added.ended = false;
    added.answered = false;
  } else {
    normaliseLineState(added);
    // Set after normaliseLineState so that an unanswered call rings whatever state that left.
    if (!added.answered) added.lineState = LineState::Ringing;
  }
  // 11. Origin marking of every incident this call created.
  for (std::size_t i = before; i < s.incidents.size(); ++i) {
    // Starts at the list size noted on entry, so older incidents are untouched, and an origin
    // already set is kept.
    if (!s.incidents[i].callSource) markIncidentOrigin(world, s.incidents[i], linked ? "AGENCY_LINK" : "PUBLIC_999");
  }
  return id;
}

}  // namespace korvane
