// Calls and CAD: call generation and the incident lifecycle, call handling,
// CAD entry, grading and closure, and the incident history. The incident
// record itself is in korvane/incident.h.
//
// Every function takes incident ids, never pointers: creating an incident
// appends to GameState::incidents and may move every record.
//
//   std::optional<std::string> id = korvane::spawnIncident(world, {});   // a public 999 call
//   korvane::selectIncident(world, *id);                                 // answers it
//   korvane::askQuestion(world, *id, "breathing");
//   korvane::endCall(world, *id);                                        // line DISCONNECTED, CAD open
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvane/core.h"
#include "korvane/incident.h"

namespace korvane {

Incident* findIncident(GameState& state, std::string_view id);
const Incident* findIncident(const GameState& state, std::string_view id);

// ------------------------------------------------------ call generation ---

// What kind of call spawnIncident makes. All empty: a public 999 call from a
// script of the enabled services.
struct SpawnOptions {
  std::optional<std::string> forcedKey;    // script key; an unknown key draws a random script
  std::optional<std::string> duplicateOf;  // make it a second caller for this incident
  bool callback = false;                   // a deterioration callback of forcedKey's script
  std::optional<std::string> linkedTo;     // a linked service CAD for this incident
};

// Sets nextCallIn for the next public call from the demand level's range.
void scheduleNextCall(World& world);
// The call timer ran out: one public call, then the next one scheduled.
void generateScheduledCall(World& world);
// Creates one incident from a call script and returns its id; nothing when a
// callback has no eligible first call (or an id given in the options is unknown).
std::optional<std::string> spawnIncident(World& world, const SpawnOptions& options);
// The incident a deterioration callback of this script would report on: the
// most recently created open, callback-eligible first call of that script.
std::optional<std::string> findCallbackSourceV16(const GameState& state, std::string_view templateKey);

// The call script with this key from the catalogue's templates, or null.
const Json* findCallScript(const Catalogue& catalogue, std::string_view key);
// "AMBULANCE" for scripts without a service.
std::string callScriptService(const Json& script);

// Appends an entry to the incident's timeline, stamped with shiftElapsed and
// the next worldEventSeq.
void addWorldTimeline(World& world, Incident& incident, std::string_view kind, std::string_view text);

// --------------------------------------------------- incident lifecycle ---

// Deterioration: updates the live line, brings a callback, or only notes it.
void updateIncidents(World& world);
// Waiting callers hang up; abandoned callers ring back 30-90 s later.
void updateAbandonment(World& world);
// The redial of an abandoned call; returns the new id.
std::optional<std::string> v22CreateRedial(World& world, std::string_view abandonedId);

// Neighbouring centres take waiting calls while the routing protocol is on.
void updateIntelligentRouting(World& world, double dt);
// The "INTELLIGENT ROUTING" button.
void toggleIntelligentRouting(World& world);

// Line states: "RINGING", "CONNECTED", "DISCONNECTED".
void normaliseLineState(Incident& incident);
bool canTalkToCallV16(const Incident& incident);
bool callbackEligibleV16(const Incident& incident);
constexpr const char* DEFAULT_DISCONNECT_REASON = "Caller disconnected.";
void disconnectCallerV16(World& world, std::string_view incidentId,
                         std::string_view reason = DEFAULT_DISCONNECT_REASON);

// --------------------------------------------------------- call handling ---

// Selects a call and answers it if it is waiting. False when the incident is
// unknown or the kernel refused the answer (the refusal is already shown).
bool selectIncident(World& world, std::string_view incidentId);
// Asks the route engine for the incident's live nearest-unit and hospital
// travel times (on selection, and when the map moves the incident).
void refreshLiveEstimates(World& world, std::string_view incidentId);
// Puts a scripted question; false when nothing was asked.
bool askQuestion(World& world, std::string_view incidentId, std::string_view key,
                 const std::optional<std::string>& customText = std::nullopt);
// Puts a typed question, matched to a scripted one by the script's needles.
bool askFreeQuestion(World& world, std::string_view incidentId, std::string_view text);
// Ends or parks the call: the caller is disconnected, the CAD stays open.
bool endCall(World& world, std::string_view incidentId);
// Selects the open call after the selected one; returns its id.
std::optional<std::string> nextOpenCall(World& world);

// The caller's answer to a typed question that matches no needle.
constexpr const char* UNKNOWN_ANSWER = "I don't know / I can't tell you anything more about that.";

}  // namespace korvane
