// Police, fire and command services: radio traffic on the four talkgroups and
// the system messages of the alerts drawer. (The police and fire operations
// keep their own headers.)
//
// Radio messages wait in the radio queue until acknowledged (ACK, keyboard R)
// or dealt with by one of their action buttons, and count as missed after 50
// simulated seconds. System alerts wait in the drawer and count as missed
// after 60. Both lists belong to the shift (GameState::radioMessages and
// GameState::systemAlerts); nothing is removed from them during a shift.
//
//   korvane::addRadioMessage(world, "POL 12", incidentId, "Requesting backup.", "urgent",
//                            {{"ASSIGN BACKUP", "backup"}});      // on POL-OPS, cue "alert"
//   korvane::ackRadio(world, 1);                                 // through the kernel (ACK_RADIO)
//   korvane::addSystemAlert(world, "SUPERVISOR", "QUEUE PRESSURE", "Three calls waiting.");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/core.h"

namespace korvane {

// ------------------------------------------------------------- radio ---

// The talkgroups in the order the filter lists them.
extern const std::vector<std::string> TALKGROUPS;  // AMB-OPS, POL-OPS, FIRE-OPS, COMMAND
constexpr const char* ALL_TALKGROUPS = "ALL";

// The radio action keys and the labels of their buttons.
constexpr const char* ACTION_BACKUP = "backup";
constexpr const char* ACTION_AMBULANCE = "ambulance";
constexpr const char* ACTION_POLICE = "police";
constexpr const char* ACTION_MAKE_PUMPS_4 = "make_pumps_4";
constexpr const char* ACTION_MAKE_RESCUE = "make_rescue";
// {key, label} for every action, in table order.
const std::vector<RadioAction>& radioActionKeys();
// The button for an action key ("backup" -> ASSIGN BACKUP); empty label for an unknown key.
RadioAction radioButton(std::string_view actionKey);

// The default talkgroup: COMMAND for "COMMAND" and "CONTROL"; otherwise the
// service of the sending unit, or of the incident when the sender is not a
// unit: POL-OPS for police, FIRE-OPS for fire, AMB-OPS for anything else.
std::string channelFor(const GameState& state, std::string_view unitId,
                       const std::optional<std::string>& incidentId);

// Sends a message: the next id, the explicit channel or channelFor, sent now,
// open. Repaints the radio panel and sounds "alert" (urgent) or "radio".
// Returns a copy of the record as appended.
RadioMessage addRadioMessage(World& world, std::string_view unitId, std::optional<std::string> incidentId,
                             std::string_view text, std::string_view type = "update",
                             std::vector<RadioAction> actions = {},
                             std::optional<std::string> channel = std::nullopt);

RadioMessage* findRadioMessage(GameState& state, int id);
const RadioMessage* findRadioMessage(const GameState& state, int id);
// The oldest open message by creation time (list order on ties), or null.
const RadioMessage* oldestOpenRadioMessage(const GameState& state);
// Open messages of every talkgroup (the radio counter).
int openRadioCount(const GameState& state);

enum class AckOutcome {
  Acknowledged,
  SentToAuthority,  // a workstation of a shared shift: the authority applies it
  Refused,          // the kernel refused ACK_RADIO; the banner says why
  Unchanged,        // unknown or already acknowledged
};

// ACK button and keyboard R: through the session authority and the kernel
// (ACK_RADIO), then acknowledged and counted in radioAcked.
AckOutcome ackRadio(World& world, int radioId);

// Runs an action button. "make_pumps_4" and "make_rescue" act on the
// message's incident; "backup", "ambulance" and "police" need the incident to
// still exist. An action acknowledges its message directly: no kernel check,
// no radioAcked. False when nothing was done.
bool radioAction(World& world, int radioId, std::string_view action);

// Every open message sent more than 50 simulated seconds ago becomes missed
// (radioMissed); it stays in the queue. Once per running, unpaused step.
void updateRadioMisses(World& world);
constexpr double RADIO_MISS_SECONDS = 50;

// The radio panel's filter: "ALL" or one talkgroup (checked by the caller).
void setRadioChannel(World& world, std::string_view channel);

// ------------------------------------------------------- system alerts ---

// Raises an alert: next id, raised now, open. Repaints the drawer and sounds
// "alert" (urgent) or "normal". Returns a copy of the record as appended.
SystemAlert addSystemAlert(World& world, std::string_view source, std::string_view title, std::string_view message,
                           std::string_view level = "normal", Json meta = Json::object());

SystemAlert* findSystemAlert(GameState& state, int id);
int openAlertCount(const GameState& state);

// ACKNOWLEDGE: false for an unknown or already acknowledged alert. Hospital
// alerts count in hospitalCallsAcked.
bool ackAlert(World& world, int alertId);

// Every open alert raised more than 60 simulated seconds ago becomes missed
// (hospital alerts in hospitalCallsMissed); it stays in the drawer.
void updateUnackedAlerts(World& world);
constexpr double ALERT_MISS_SECONDS = 60;

// How many open alerts the drawer lists.
constexpr std::size_t ALERTS_SHOWN = 5;

// ------------------------------------------------- linked service CADs ---

// Creates (or finds, under the source's master event) the CAD of another
// service for the same event; nullopt when the source is missing or closed.
std::optional<std::string> createLinkedServiceIncident(World& world, std::string_view sourceId,
                                                       std::string_view service, std::string_view reason);

// ----------------------------------------------------- the unit cycle ---

struct ServiceCycles;  // korvane/dispatch.h
// What police and fire units do after reaching the scene, for the unit
// cycle: the main step passes these to updateUnits.
const ServiceCycles& serviceCycles();

}  // namespace korvane
