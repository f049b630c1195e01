// Saving, closing and duplicate-linking of CADs.
#include <algorithm>

#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/session.h"
#include "korvane/training.h"
#include "korvane/workstation.h"

namespace korvane {

// These texts are both the value and the label of the type select. cadFormFor shows a stored type
// that is not in the list as unselected and saveCadOp refuses it, so renaming an entry blanks the
// type of incidents that still hold the old text.
const std::vector<std::string> CAD_TYPES{
    "Breathing Difficulty",   "Unconscious / Collapse", "Stroke / CVA",         "Road Traffic Collision",
    "Fall / Lift Assist",     "Electrical Injury",      "Allergic Reaction",    "Back Pain / Injury",
    "Chemical Exposure",      "Welfare / Unknown Medical", "Public Order / Fight", "Weapons Report",
    "Missing Person",         "Police Welfare",         "Vehicle Pursuit",      "Structure Fire",
    "RTC Persons Trapped",    "Automatic Fire Alarm",
};
// saveCad compares the chosen text exactly with the incident's expectedPriority, so spelling and
// case matter here.
const std::vector<std::string> CAD_PRIORITIES{"Critical", "High", "Medium", "Low"};

namespace {

// The limit is exclusive: an incident at exactly 0.8 km is not a duplicate.
constexpr double DUPLICATE_RADIUS_KM = 0.8;
// Key inside the incident's `extra` object through which saveCad hands the last grade to
// cadFeedback.
constexpr const char* FEEDBACK_FIELD = "_cadFeedback";

bool sharedWorkstation(const GameState& state) { return state.multiplayerRole == MultiplayerRole::Guest; }

void repaint(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The raw form value of a service CAD field: a form always carries text.
std::string rawFormValue(const Json& value) {
  // A value that is neither a boolean nor text, such as a number, becomes empty text.
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.is_string() ? value.get<std::string>() : "";
}

// The service CAD part of a form, completed from what the panel shows and in
// schema order.
Json completeServiceCad(const Incident& incident, const Json& formValues) {
  // The schema of the incident's service decides which fields come out: keys it does not know are
  // dropped, and a missing or null field takes the value the panel shows. A partial form therefore
  // yields the same set of fields as a full one.
  Json values = Json::object();
  for (const auto& section : serviceCadSchema(incident.service.text())) {
    for (const auto& field : section.fields) {
      const Json* given = member(formValues, field.id);
      values[field.id] = given && !given->is_null() ? rawFormValue(*given) : serviceCadShownValue(incident, field);
    }
  }
  return values;
}

}  // namespace

// Both the CAD panel and saveCadOp start from this form, so an operation that leaves a field out
// means the value on screen. Patient, address and notes are taken as stored; trimming happens on
// signing and saving.
CadForm cadFormFor(const Incident& incident) {
  CadForm form;
  form.incidentId = incident.id;
  // Only listed choices can be shown: a stored type "Gas Leak" is not in CAD_TYPES and gives the
  // empty option.
  form.type = contains(CAD_TYPES, incident.selectedType) ? incident.selectedType : "";
  form.priority = contains(CAD_PRIORITIES, incident.selectedPriority) ? incident.selectedPriority : "";
  form.patient = incident.patient;
  form.age = ageText(incident.age);
  form.address = incident.address;
  form.cad = incident.cad;
  form.serviceCad = completeServiceCad(incident, Json::object());
  return form;
}

// Identifies the content of a form so that a repeated save can be recognised. Texts are trimmed,
// so the ages "42" and "42 " sign alike, and the JSON array keeps the fields apart, so text moved
// from one field to the next changes the signature.
std::string cadSignature(const Incident& incident, const CadForm& form) {
  Json list = Json::array({form.type, form.priority, trimText(form.patient), trimText(form.age),
                           trimText(form.address), trimText(form.cad), completeServiceCad(incident, form.serviceCad)});
  return jsonText(list);
}

Json cadFeedback(const Incident& incident) {
  const Json* feedback = member(incident.extra, FEEDBACK_FIELD);
  if (feedback && feedback->is_object()) {
    return {{"text", getString(*feedback, "text")}, {"style", getString(*feedback, "style")}};
  }
  return {{"text", ""}, {"style", ""}};
}

// The `extra` value may be something other than an object, and erasing by key would throw on that.
void clearCadFeedback(Incident& incident) {
  if (incident.extra.is_object()) incident.extra.erase(FEEDBACK_FIELD);
}

// Works in a fixed order: hand over to the authority on a workstation, stop if nothing changed,
// store the service fields, submit the command, then write the remaining fields, count, grade and
// sign. Only the last path returns Saved with a grade.
CadSaveResult saveCad(World& world, const CadForm& form) {
  CadSaveResult result;
  if (sharedWorkstation(world.state)) {
    // A workstation of a shared shift sends the whole form to the session
    // authority as SAVE_CAD (trimmed texts, raw service CAD values) and changes
    // nothing locally.
    sendRemoteAction(world, "SAVE_CAD",
                     {{"incidentId", form.incidentId},
                      {"type", form.type},
                      {"priority", form.priority},
                      {"patient", trimText(form.patient)},
                      {"age", trimText(form.age)},
                      {"address", trimText(form.address)},
                      {"cad", trimText(form.cad)},
                      {"serviceCad", form.serviceCad.is_object() ? form.serviceCad : Json::object()}});
    result.outcome = CadSaveOutcome::SentToAuthority;
    return result;
  }
  Incident* incident = findIncident(world.state, form.incidentId);
  if (!incident) return result;
  const std::string id = incident->id;

  // Taken before anything is written, but stored only at the very end. A refused command therefore
  // leaves the old signature in place, and a retry of the same form is not mistaken for an
  // unchanged one.
  std::string signature = cadSignature(*incident, form);
  if (incident->lastCadSignature && *incident->lastCadSignature == signature) {
    world.showBanner("No CAD changes to save.");
    result.outcome = CadSaveOutcome::Unchanged;
    return result;
  }

  // Every field of the panel is stored again, untouched selects with their
  // first option.
  Json shown = completeServiceCad(*incident, form.serviceCad);
  for (auto it = shown.begin(); it != shown.end(); ++it) updateServiceCadField(*incident, it.key(), it.value());

  std::string address = trimText(form.address);
  // The command carries only type, priority and address. Patient, age and notes are written
  // directly below, and only once the command has been accepted.
  CommandResult command = submitLocalCommand(
      world, {{"type", "UPDATE_CAD"},
              {"incidentId", id},
              {"patch", {{"type", form.type}, {"priority", form.priority}, {"address", address}}}});
  if (!command.ok) {
    result.outcome = CadSaveOutcome::Refused;
    result.error = command.error;
    return result;
  }
  // The pointer from before the command is not relied on; the incident is found again by its id,
  // and the save ends here if it is gone.
  incident = findIncident(world.state, id);
  if (!incident) return result;

  incident->selectedType = form.type;
  incident->selectedPriority = form.priority;
  incident->patient = trimText(form.patient);
  incident->age = trimText(form.age);
  incident->address = address;
  incident->cad = trimText(form.cad);
  // An incident that has units assigned, or is closed, keeps its status when its CAD is edited.
  if (!incident->closed && incident->unitIds.empty()) incident->status = "CAD OPEN";

  if (world.state.stats) {
    Stats& stats = *world.state.stats;
    ++stats.cadUpdates;
    // With "High" expected, saving "High" counts as correct, "Low" as incorrect, and an empty
    // priority as neither. Each changed save counts again, so one incident can add to both totals.
    if (incident->selectedPriority == incident->expectedPriority) ++stats.correctPriority;
    else if (!incident->selectedPriority.empty()) ++stats.incorrectPriority;
  }

  // Must follow the assignments above, since scoreCad is given the incident and not the form.
  result.grade = scoreCad(*incident, world.state.difficulty);
  // Writing by key needs an object, so any other kind of value in `extra` is replaced first.
  if (!incident->extra.is_object()) incident->extra = Json::object();
  incident->extra[FEEDBACK_FIELD] = {{"text", result.grade.text}, {"style", result.grade.good ? "good" : "warn"}};

  world.addLog(id + " — CAD UPDATED");
  repaint(world, {Panel::Supervisor, Panel::Destination, Panel::All});
  advanceTutorialByEvent(world, "cad_saved");
  syncKernel(world);
  // Hook: the workstation mirrors repaint here.
  incident = findIncident(world.state, id);
  if (incident) incident->lastCadSignature = signature;
  result.outcome = CadSaveOutcome::Saved;
  return result;
}

// The closed check comes before the workstation branch, so a workstation sends nothing for an
// incident its own copy already shows as closed.
CloseOutcome closeCad(World& world, std::string_view incidentId) {
  Incident* incident = findIncident(world.state, incidentId);
  if (!incident) return CloseOutcome::NoIncident;
  const std::string id = incident->id;
  if (incident->closed) {
    world.showBanner(id + " is already closed.");
    return CloseOutcome::AlreadyClosed;
  }
  if (sharedWorkstation(world.state)) {
    // A workstation of a shared shift sends CLOSE_CAD to the session
    // authority and changes nothing locally.
    sendRemoteAction(world, "CLOSE_CAD", {{"incidentId", id}});
    return CloseOutcome::SentToAuthority;
  }
  // The command goes first: when it is refused, the incident, the statistics and the log stay as
  // they were.
  if (!submitLocalCommand(world, {{"type", "CLOSE_INCIDENT"}, {"incidentId", id}}).ok) return CloseOutcome::Refused;
  incident = findIncident(world.state, id);
  if (!incident) return CloseOutcome::NoIncident;

  incident->closed = true;
  incident->status = "CLOSED";
  if (world.state.stats) ++world.state.stats->incidentsClosed;
  world.addLog(id + " — INCIDENT CLOSED");
  repaint(world, {Panel::All});

  // Receives the incident with its closed flag and status already set. The closed check at the top
  // keeps a second close from recording it again.
  recordIncidentHistory(world, *incident);
  repaint(world, {Panel::History});
  syncKernel(world);
  return CloseOutcome::Closed;
}

// An incident named in duplicateOf wins if it can still be found, whatever its distance and even
// if closed. Otherwise the first open incident in list order within the radius is taken, not the
// nearest: with one at 0.7 km listed before one at 0.1 km, the result is the first.
std::optional<std::string> duplicateTarget(const GameState& state, const Incident& incident) {
  if (incident.duplicateOf) {
    if (const Incident* named = findIncident(state, *incident.duplicateOf)) return named->id;
  }
  for (const auto& other : state.incidents) {
    if (other.id == incident.id || other.closed) continue;
    if (distanceKm(incident.lat, incident.lon, other.lat, other.lon) < DUPLICATE_RADIUS_KM) return other.id;
  }
  return std::nullopt;
}

std::optional<std::string> linkDuplicate(World& world, std::string_view incidentId) {
  Incident* incident = findIncident(world.state, incidentId);
  if (!incident) return std::nullopt;
  const std::string id = incident->id;
  // Linking closes the call, and a closed incident is never closed again.
  if (incident->closed) {
    world.showBanner(id + " is already closed.");
    return std::nullopt;
  }
  auto target = duplicateTarget(world.state, *incident);
  if (!target) {
    world.showBanner("No likely duplicate incident identified.");
    return std::nullopt;
  }
  // A linked call is counted under duplicatesLinked, not incidentsClosed.
  incident->closed = true;
  incident->status = "LINKED TO " + *target;
  if (world.state.stats) ++world.state.stats->duplicatesLinked;
  world.addLog(id + " LINKED AS DUPLICATE OF " + *target);
  world.showBanner(id + " linked to " + *target + ".");
  repaint(world, {Panel::All});
  return target;
}

}  // namespace korvane
