// The living world: procedural calls built from the catalogue's procedural
// world dataset (archetypes, caller personalities, places, recurring people
// and addresses), and the evolutions that change an incident after it was
// created: priority changes, moving incidents, secondary incidents of other
// services, fire escalation messages and extra callers about the same event.
//
// Every draw here comes from the world random source (GameState's
// proceduralSeedCounter), so the world moves the same natively, in
// WebAssembly and on the server. Without the dataset nothing here draws or
// acts: calls come from the handcrafted scripts alone.
//
//   auto id = korvane::spawnProceduralIncident(world, "FIRE");   // a procedural fire call
//   korvane::updateLivingWorld(world);                           // once per running step
//   korvane::updateCallerDisconnects(world, 0.25);               // personalities hang up
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane/core.h"
#include "korvane/incident.h"

namespace korvane {

// ----------------------------------------------------- the dataset ---

// The catalogue's `proceduralWorld`, or null JSON when it carries none.
const Json& proceduralWorld(const Catalogue& catalogue);
bool hasProceduralWorld(const Catalogue& catalogue);

// Picks from the dataset, one world draw each; null (and no draw) when the
// list is missing or empty.
const Json* proceduralArchetypeForService(World& world, std::string_view service);
const Json* proceduralPersonality(World& world);
const Json* proceduralLocation(World& world);
// Outside story mode a first draw must succeed (0.18); then a person is
// picked with chance 0.24, an address with 0.22.
const Json* recurringPersonMaybe(World& world);
const Json* recurringAddressMaybe(World& world);

// The flags a caller's traits raise, in this order: "PANICKED", "LOW
// COOPERATION", "RELIABILITY ?", "INTOXICATED", "AGGRESSIVE", "LANGUAGE
// DIFFICULTY", "MINIMISING", "EXAGGERATING".
std::vector<std::string> personalityFlags(const Json& personality);

// The caller every procedural call falls back to when the dataset has no
// personalities: a calm "Caller".
Json defaultPersonality();

// --------------------------------------------------- procedural calls ---

// A new procedural incident of the service (not yet in the incident list),
// or nothing when the dataset has no archetype for it.
std::optional<Incident> buildProceduralIncident(World& world, std::string_view service);
// The five scripted question rows for an archetype, with the personality's
// replacements of the answers.
std::vector<Question> proceduralQuestionsFor(World& world, const Json& archetype, const Json& personality,
                                             std::string_view risk);
// Free-question needles of every procedural call, in matching order.
std::vector<std::pair<std::string, std::string>> proceduralFreeMap();
// Attaches the local history of the same address or person (at most 4).
void injectPersistentHistory(World& world, Incident& incident);
// When an authored evolution fires, given its `after` and one draw:
// max(12, after x (0.85 + draw x 0.3)) seconds after creation.
double evolutionDelay(double after, double draw);

// Creates, registers and announces a procedural call and returns its id. No
// service: one of the shift's services. Without an archetype for the service
// an ordinary call is made instead.
std::optional<std::string> spawnProceduralIncident(World& world, std::optional<std::string> service = std::nullopt);

// ----------------------------------------------------------- evolutions ---

// Fires every due evolution of every open procedural incident, in plan order.
// Once per running, unpaused main step.
void updateLivingWorld(World& world);
// Fires one planned evolution (by its index in the incident's plan).
void handleWorldEvolution(World& world, std::string_view incidentId, std::size_t planIndex);

// The call script of a secondary incident when no linked service CAD could be
// made: AMBULANCE "rtc" / "collapse", POLICE "police_welfare" / "fight",
// FIRE "rtc_trapped" / "fire_alarm".
std::string worldSecondaryTemplate(std::string_view service, std::string_view sourceTemplateKey);
// An incident of another service for the same event; nothing unless the
// service is enabled this shift. Returns the new (or found) id.
std::optional<std::string> triggerSecondaryIncident(World& world, std::string_view sourceId,
                                                     std::string_view service, std::string_view text);

// How many extra callers an evolution brings: max(1, round(massCalls x pressure)).
int massCallCount(double massCalls, double pressure);
// One extra caller about `source`; nothing when the source is missing or closed.
std::optional<std::string> generateMassCall(World& world, std::string_view sourceId, int index);

// Callers with a personality may hang up while on the line: each answered,
// open, procedural call that can still be talked to is disconnected with
// world chance risk x dt.
void updateCallerDisconnects(World& world, double dt);
constexpr const char* UNEXPECTED_DISCONNECT_REASON = "Caller disconnected unexpectedly. The CAD remains open.";

}  // namespace korvane
