// The incident record: one per call or CAD incident, the structure that every
// subsystem reads and writes. Kept in GameState::incidents in creation order.
//
//   korvane::Incident inc;
//   inc.id = korvane::incidentId("AMBULANCE", 1001);   // "AMB-01001"
//   korvane::Json record = korvane::toJson(inc);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane/enums.h"
#include "korvane/json.h"

namespace korvane {

struct TimelineEntry {
  std::uint64_t id = 0;
  double at = 0;  // shift time, sim-seconds
  std::string kind;
  std::string text;
};

struct Question {
  std::string key;
  std::string text;
  std::string answer;
};

struct Deterioration {
  double after = 0;
  std::string callback;
  std::vector<std::string> newFacts;
  std::string priority;  // empty when the script gives none
};

struct PoliceMeta {
  bool suspectMovement = false;
  double arrestChance = 0, medicalChance = 0, backupChance = 0;
  std::string suspectDescription = "Suspect";
};

struct FireMeta {
  double policeChance = 0, medicalChance = 0;
  int requiredFireUnits = 1;
};

// One call or CAD incident. Never removed during a shift; closed ones stay
// with `closed` true. JSON names are the game's own (see toJson/fromJson).
struct Incident {
  // Identity and origin.
  std::string id;
  OpenEnum<Service> service;  // empty, or another text, only in a record read from outside
  std::string templateKey;
  std::optional<std::string> callSource;
  double createdAt = 0;
  std::optional<bool> procedural;
  Json callerPersonality;  // living world; null when none
  std::optional<std::string> proceduralRisk;
  Json evolutionPlan;      // living world; null when none
  std::optional<std::string> recurringPersonId, recurringAddressId;
  Json proceduralHistory;  // living world; null when none
  std::vector<TimelineEntry> worldTimeline;
  bool hasTimeline = false;  // the list exists (possibly empty)

  // Copied from the call script.
  std::string expectedType, expectedPriority;
  std::string caller, patient;
  Json age = "";  // number or text
  std::string opener;
  std::vector<std::string> truth;
  std::vector<Question> questions;
  std::vector<std::pair<std::string, std::string>> freeMap;  // needle -> key, in order
  std::vector<std::string> requiredCapabilities;
  std::optional<Deterioration> deterioration;
  std::optional<PoliceMeta> policeMeta;
  std::optional<FireMeta> fireMeta;

  // Location.
  std::string address;
  double lat = 0, lon = 0;

  // Call handling. The status is the call's display text: besides its fixed
  // states it names a centre, a colleague, a service or a linked incident
  // ("ROUTED TO POLICE • WAITING", "LINKED TO AMB-01001"), so it stays text.
  std::string status;
  bool answered = false;
  OpenEnum<LineState> lineState;  // empty = none yet
  bool ended = false, abandoned = false, remoteHandled = false;
  std::optional<std::string> handledByAI;
  std::vector<std::string> askedKeys;
  std::vector<std::pair<std::string, std::string>> conversation;  // [speaker, text]
  std::optional<std::string> handlerStationId, handlerPlayerId;
  std::optional<bool> answerCounted;

  // CAD.
  std::string cad, selectedType, selectedPriority;
  Json serviceCad;  // field id -> value; null until first shown or saved
  std::optional<std::string> lastCadSignature;  // "_lastCadSignature"
  bool closed = false;

  // Resources and links.
  std::vector<std::string> unitIds;
  std::optional<std::string> duplicateOf, callbackOf;
  bool deteriorated = false;
  std::optional<std::string> masterId;
  std::vector<std::string> linkedIds;

  // Redials.
  std::optional<std::string> redialOf;
  std::optional<double> redialDue;
  std::optional<bool> redialCreated;

  // 999 gateway and transfers.
  std::optional<bool> gatewayPending;
  std::optional<std::string> gatewayRequestedService, routingService, routedByStationId;
  std::optional<double> gatewayRoutedAt;

  // Set on every incident of a master event declared a major incident.
  std::optional<bool> majorIncident;

  // Fields of subsystems not modelled here (pursuits, creator content,
  // shared-shift revisions, ...), kept verbatim in their order.
  Json extra = Json::object();
};

Json toJson(const Incident& incident);
// Reads a record written by toJson (or an older autosave); unknown fields go
// to `extra`. Returns nullopt with an error when the record is unusable.
std::optional<Incident> incidentFromJson(const Json& record, std::string& error);

// Incident id: service prefix, hyphen, serial padded to five digits.
std::string incidentId(std::string_view service, int serial);

// The shared command structure of a declared major incident: one card per
// master event, in declaration order. A record read from outside may lack a
// level; it reads as the level a declaration starts with.
struct CommandEvent {
  std::string masterId;
  double declaredAt = 0;  // shift time, sim-seconds
  std::string sourceIncidentId;
  std::string operational = "ESTABLISHED", tactical = "ESTABLISHED", strategic = "REQUESTED";
  bool active = false;
  Json extra = Json::object();  // other fields of a record read from outside
};

Json toJson(const CommandEvent& event);
std::optional<CommandEvent> commandEventFromJson(const Json& record, std::string& error);

// A suspect who moves off from a police incident: "SUS-" + the incident id.
// Created at the incident and moved by the main step while active.
struct Suspect {
  std::string id, incidentId;
  std::optional<std::string> description;  // a record without one reads as "Suspect"
  double lat = 0, lon = 0;
  bool active = false;
  double moveTimer = 0;  // seconds to the next move
  double direction = 0;  // radians
  Json extra = Json::object();
};

Json toJson(const Suspect& suspect);
std::optional<Suspect> suspectFromJson(const Json& record, std::string& error);

}  // namespace korvane
