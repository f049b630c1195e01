// The operation creator: a player's own operation (services on an operational
// model, priorities, stations, destinations, resources, incident templates
// and scripted triggers) kept as one JSON project record, checked by
// creatorValidate, stored in the local project and community libraries, and
// played as an ordinary shift in which the project's resources join the
// fleet, its first incident template rings 600 ms after the start and its
// triggers add incidents or control messages as their conditions are met.
//
//   korvane::creatorEnsure(world);                       // the starter, once
//   korvane::creatorAddService(world, {"Coast Rescue", "FIRE"});   // id COAST_RESCUE
//   auto check = korvane::creatorValidate(world.state.creatorProject);
//   korvane::creatorSave(world);                         // into the project store
//   korvane::creatorPlay(world, world.state.creatorProject);  // then briefing, sign-on
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/core.h"

namespace korvane {

constexpr const char* CREATOR_PROJECTS_KEY = "qk_cc_creator_projects_v17";
constexpr const char* CREATOR_COMMUNITY_KEY = "qk_cc_creator_community_v17";
constexpr const char* CREATOR_STARTER_ID = "creator-starter";
// The largest map background image, in bytes, a project may carry.
constexpr std::int64_t CREATOR_MAP_IMAGE_LIMIT = 2000000;
constexpr int CREATOR_FIRST_INCIDENT_DELAY_MS = 600;
constexpr double CREATOR_DEFAULT_LAT = 51.4545;
constexpr double CREATOR_DEFAULT_LON = -2.5879;
constexpr double CREATOR_DEFAULT_ZOOM = 10;

// ------------------------------------------------------------ helpers ---

// Lower case, every run of characters other than a-z and 0-9 turned into "-",
// no leading or trailing "-"; the fallback when nothing is left.
std::string creatorSlug(std::string_view text, std::string_view fallback);
// prefix-<now in ms, base 36>-<random below 100000, base 36>.
std::string creatorUid(World& world, std::string_view prefix);
// Comma-separated text: trimmed, non-empty items.
std::vector<std::string> creatorParseList(std::string_view text);
// A number as a form field gives it (JavaScript's Number()): numbers as they
// are, texts parsed whole after trimming ("" is 0), anything else NaN.
double creatorNumber(const Json* value);
// The base service of a project service; AMBULANCE when unknown.
std::string creatorBaseService(const Json& project, std::string_view serviceId);
// "Critical" (weight 4 or more), "High" (3), "Medium" (2), else "Low"; an
// unknown priority counts as weight 1.
std::string creatorPriorityGameValue(const Json& project, std::string_view priorityId);

// ------------------------------------------------------------ project ---

// The catalogue's starter project, or the built-in fallback without one.
Json creatorStarter(const World& world);
// Makes the working project from the starter when there is none.
void creatorEnsure(World& world);

struct CreatorValidation {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  bool valid() const { return errors.empty(); }
};
CreatorValidation creatorValidate(const Json& project);

// The header and map fields of the page, as the player typed them.
struct CreatorHeader {
  std::string name, author, description, mapMode = "REAL";
  Json centreLat, centreLon, zoom;  // number or text as typed
};
// Trimmed texts with their defaults, "Untitled Project" and "Local
// Creator"; the centre and zoom fall back when not a non-zero number.
void creatorReadHeader(World& world, const CreatorHeader& header);

// Content the forms add. Fields are the form's texts; numbers may be numbers
// or texts. Each returns false (and adds nothing) when its required field is
// empty.
struct CreatorServiceForm {
  std::string name, baseService = "AMBULANCE";
};
struct CreatorPriorityForm {
  std::string name;
  Json weight = 3;
};
struct CreatorStationForm {
  std::string name, serviceId;
  Json lat, lon;
};
struct CreatorHospitalForm {
  std::string name, capabilities;
  Json lat, lon;
};
struct CreatorResourceForm {
  std::string callsign, unitType, serviceId, homeStationId, capabilities, qualifications;
  Json lat, lon;
};
struct CreatorIncidentForm {
  std::string type, serviceId, priorityId, address, opener, riskNotes;
  Json lat, lon;
};
struct CreatorTriggerForm {
  std::string name, conditionType = "TIME_ELAPSED", actionType = "SPAWN_INCIDENT", incidentTemplateId, message;
  Json conditionValue = 60;
};
bool creatorAddService(World& world, const CreatorServiceForm& form);
bool creatorAddPriority(World& world, const CreatorPriorityForm& form);
bool creatorAddStation(World& world, const CreatorStationForm& form);
bool creatorAddHospital(World& world, const CreatorHospitalForm& form);
bool creatorAddResource(World& world, const CreatorResourceForm& form);
bool creatorAddIncident(World& world, const CreatorIncidentForm& form);
bool creatorAddTrigger(World& world, const CreatorTriggerForm& form);

// The project's lists by their field names, in the page's order.
const std::vector<std::string>& creatorListNames();
// Removes one item; references to it are left for validation to report.
bool creatorDeleteItem(World& world, std::string_view list, std::size_t index);

// Map background: the image's size in bytes from a base64 data URL; nullopt
// when the text is not a PNG, JPEG or WebP data URL.
std::optional<std::int64_t> creatorImageBytes(std::string_view dataUrl);
void creatorSetMapImage(World& world, std::string_view dataUrl);
void creatorClearMapImage(World& world);

// ------------------------------------------------------------- stores ---

// A store list; a store that is not a list is empty. A record in it that
// cannot be read is kept as an unreadable entry (its id, name and stored
// text): listed and deletable, never loaded, played or installed.
Json creatorLoadStore(World& world, std::string_view key);
bool creatorUnreadable(const Json& project);
constexpr const char* CREATOR_UNREADABLE_PROJECT =
    "This creator project could not be read (it is damaged or nested too deeply). Delete it from the list.";
// False when the store refused the write (full).
bool creatorSaveStore(World& world, std::string_view key, const Json& items);

// SAVE PROJECT on a valid working project: a fresh "project" id for a
// project without one or with the starter's, then replaced or appended in
// the project store. False when the store refused the write.
bool creatorSave(World& world);
// PUBLISH: a copy with a new community id and the publication time appended
// to the community store (twice published, twice listed).
bool creatorPublish(World& world);
// INSTALL: a copy of the community entry with a new "project" id and
// " (Installed)" after its name, appended to the project store.
bool creatorInstall(World& world, std::string_view communityId);
// NEW PROJECT: a fresh starter with a new "project" id.
void creatorNewProject(World& world);
// LOAD: a copy of the stored project becomes the working project (false for
// an unknown or unreadable one).
bool creatorLoadProject(World& world, std::string_view projectId);
// DELETE in the project list.
bool creatorDeleteProject(World& world, std::string_view projectId);
// A stored project or community entry by id; nullopt when there is none.
std::optional<Json> creatorStoredProject(World& world, std::string_view projectId);
std::optional<Json> creatorCommunityProject(World& world, std::string_view communityId);

// --------------------------------------------------------------- play ---

struct CreatorBriefing {
  std::string title;
  std::string text;
};
// Configures the creator shift for a valid project (the caller checked it):
// a copy becomes the working project and the one being played.
CreatorBriefing creatorPlay(World& world, const Json& project);

// Shift start, last step: trigger copies, custom units, the first incident
// template 600 ms later, resources repainted. Only in a creator shift.
void creatorShiftStarted(World& world);
// The project's resources join the fleet once per shift (callsigns already
// used by a unit are left out).
void creatorCustomUnits(World& world);
// Calls in one incident template; the new incident's id, or nullopt without
// a project or template.
std::optional<std::string> creatorSpawnTemplate(World& world, const Json& incidentTemplate);

struct CreatorTriggerContext {
  double simSeconds = 0;
  int openIncidents = 0;
  int unitsOnScene = 0;
};
CreatorTriggerContext creatorTriggerContext(const GameState& state);
bool creatorTriggerMet(const Json& trigger, const CreatorTriggerContext& context);
// Main step 19: every trigger not yet fired whose condition holds fires, in
// list order, against one context taken before the first.
void updateCreatorTriggers(World& world);

// ------------------------------------------------------------- panels ---

// The creator page: header values, choices, lists, map preview, validation
// and the project list.
Json creatorPanel(World& world);
// The community library.
Json creatorCommunityPanel(World& world);

}  // namespace korvane
