// CAD entry, grading and closure: the handler's written and classified record
// of an incident, graded at every save against the truth of the call; the
// service detail fields; duplicates and linked service CADs under one master
// event; closing; and the address / person history kept on this computer
// across shifts.
//
//   korvane::CadForm form = korvane::cadFormFor(*korvane::findIncident(world.state, "AMB-01001"));
//   form.type = "Stroke / CVA";
//   form.priority = "Critical";
//   form.cad = "Graham, 59, slurred speech, previous stroke, responsive";
//   auto saved = korvane::saveCad(world, form);
//   // saved.grade.text: "CAD key-detail coverage 100% • incident type matches • priority matches"
//   korvane::closeCad(world, "AMB-01001");   // closed, counted and written to the history
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/core.h"
#include "korvane/incident.h"

namespace korvane {

// ------------------------------------------------------------ text rules ---

// Trims leading and trailing white space as browsers do: ASCII white space and
// line ends, no-break and other Unicode spaces, line/paragraph separators and
// the byte-order mark.
std::string trimText(std::string_view text);
// Lower case as the CAD comparisons use it: ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic capitals; everything else unchanged.
std::string lowerText(std::string_view text);
// A number written as a browser writes it in text: 59, 7.5, -0.25.
std::string numberText(double value);
// A record's age (number or text) as the Age input shows it.
std::string ageText(const Json& age);
// JSON text exactly as a browser's JSON.stringify writes it (no spaces).
std::string jsonText(const Json& value);

// -------------------------------------------------------------- CAD form ---

// The options of the form's two selects, after the empty "Select..." option.
extern const std::vector<std::string> CAD_TYPES;
extern const std::vector<std::string> CAD_PRIORITIES;
constexpr const char* SELECT_LABEL = "Select...";

// The CAD form as the handler submits it. `serviceCad` maps field ids to raw
// form values: option text, "" / "true" / "false" for yes/no fields, free text.
struct CadForm {
  std::string incidentId;
  std::string type, priority, patient, age, address, cad;
  Json serviceCad = Json::object();
};

// The form as it shows an incident: its selected type (empty when that is
// not one of the options), selected priority, patient, age, address, CAD text
// and the service CAD fields' shown values.
CadForm cadFormFor(const Incident& incident);

// The CAD content signature: the JSON text of [type, priority, patient, age,
// address, description, {service CAD values by field id}], text fields
// trimmed, service CAD values as raw form values in schema order (a field the
// form leaves out takes the value the panel shows).
std::string cadSignature(const Incident& incident, const CadForm& form);

struct CadGrade {
  bool good = false;
  std::string text;
};
// Grades an incident's current CAD at a difficulty: key-detail coverage of the
// description, type and priority. Only "Professional" hides the expected
// values; every other difficulty names them.
CadGrade scoreCad(const Incident& incident, std::string_view difficulty);

enum class CadSaveOutcome { Saved, NoIncident, Unchanged, Refused, SentToAuthority };
struct CadSaveResult {
  CadSaveOutcome outcome = CadSaveOutcome::NoIncident;
  std::string error;  // the kernel's refusal
  CadGrade grade;     // when saved
};
// Saves the form into its incident and grades it. Unchanged content shows
// "No CAD changes to save." and counts nothing; a kernel refusal of
// UPDATE_CAD stops the save (the service CAD fields are already stored).
CadSaveResult saveCad(World& world, const CadForm& form);

// The feedback line of the last save of an incident ({"text", "style"} with
// style "good" or "warn"), kept on the incident as "_cadFeedback"; selecting
// an incident clears it, as the CAD form is filled afresh.
Json cadFeedback(const Incident& incident);
void clearCadFeedback(Incident& incident);

enum class CloseOutcome { Closed, NoIncident, AlreadyClosed, Refused, SentToAuthority };
// Closes an incident through the kernel (CLOSE_INCIDENT), counts it and
// writes it to the incident history.
CloseOutcome closeCad(World& world, std::string_view incidentId);

// The incident a call duplicates: the one its duplicateOf names, else the
// first open incident (creation order) less than 0.8 km away.
std::optional<std::string> duplicateTarget(const GameState& state, const Incident& incident);
// Closes a call as a duplicate of its target ("LINKED TO " + target). Returns
// the target, or nullopt after the banner "No likely duplicate incident
// identified." (or id + " is already closed." for a closed call).
std::optional<std::string> linkDuplicate(World& world, std::string_view incidentId);

// The CAD script a linked CAD of `service` is made from, given the source's.
std::string linkedScriptKey(std::string_view service, std::string_view sourceTemplateKey);

// ----------------------------------------------------------- service CAD ---

enum class ServiceCadKind { Select, Boolean, Text };
struct ServiceCadField {
  std::string id;
  std::string label;
  ServiceCadKind kind = ServiceCadKind::Text;
  std::vector<std::string> options;  // selects only
};
struct ServiceCadSection {
  std::string title;
  std::vector<ServiceCadField> fields;
};

// The detail schema of a service; the ambulance schema for an unknown one.
const std::vector<ServiceCadSection>& serviceCadSchema(std::string_view service);
const ServiceCadField* findServiceCadField(std::string_view service, std::string_view fieldId);
// The raw form value the panel shows for a field: the stored option (else the
// first), "" / "true" / "false" for yes/no fields, the stored text.
std::string serviceCadShownValue(const Incident& incident, const ServiceCadField& field);
// A form value as stored: "true" and "false" become booleans.
Json serviceCadStoredValue(const Json& raw);
// A refusal text for a value the field cannot take; nullopt when it can.
std::optional<std::string> checkServiceCadValue(const ServiceCadField& field, const Json& raw);
// Stores one changed field at once (no grading, no save).
void updateServiceCadField(Incident& incident, std::string_view fieldId, const Json& raw);

// ------------------------------------------------------ incident history ---

constexpr const char* INCIDENT_HISTORY_KEY = "qk_cc_incident_history";
constexpr std::size_t INCIDENT_HISTORY_LIMIT = 300;

// The stored list, oldest first; empty when missing or unreadable.
Json loadHistory(World& world);
// Stores the last 300 records of the list.
void saveHistory(World& world, const Json& items);
// The record of an incident as it is now, stamped with the real time.
Json historyRecord(World& world, const Incident& incident);
void recordIncidentHistory(World& world, const Incident& incident);
// Up to 4 records of the same address (any letter case) or the same named
// patient, newest first.
Json matchingHistory(World& world, const Incident& incident);

// ---------------------------------------------------------- view models ---

// The CAD form, its feedback line and its buttons for the selected incident.
Json cadPanelView(World& world);
// The nearest available unit of the incident's service and its route
// estimate, as the supervisor quotes it.
struct NearestResource {
  std::string unitId;
  double minutes = 0;
};
// Whether the supervisor gives the expected classification and the nearest
// resource (assisted play and trainees, off a shared-shift workstation).
bool supervisorSuggests(const GameState& state);
// The supervisor's advice; `sharedWorkstation` gives the wording of a
// workstation of a shared shift, which never sees expected values.
Json supervisorView(const GameState& state, const Incident* incident, bool sharedWorkstation,
                    const std::optional<NearestResource>& nearest = std::nullopt);
Json linkedCadView(const GameState& state, const Incident* incident);
Json historyView(World& world, const Incident* incident);
Json serviceCadView(const Incident* incident);
Json timelineView(const Incident* incident);

}  // namespace korvane
