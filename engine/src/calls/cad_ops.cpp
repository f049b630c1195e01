// Operations of the CAD: saving, closing, duplicate linking and the service
// CAD fields. Where `incidentId` is left out the
// selected incident is meant.
#include <algorithm>

#include "korvane/cad.h"
#include "korvane/calls.h"
#include "ops/lookup.h"
#include "ops/registry.h"

namespace korvane {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A select's value: the "Select..." option is the empty one.
void selectValue(Args& args, const char* name, const std::vector<std::string>& allowed, const char* what,
                 std::string& out) {
  // Starts from what the form shows, so a left-out argument keeps that value. It is `out` that
  // changes, and only after the check has passed: "Select..." clears it, while "Stroke" is refused
  // because the listed type is "Stroke / CVA".
  std::string value = out;
  args.string(name, value);
  if (!args.error().empty()) return;
  if (value == SELECT_LABEL) value.clear();
  if (!value.empty() && !contains(allowed, value)) return args.refuse("Unknown " + std::string(what) + ": " + value + ".");
  out = value;
}

// Checks each given field against the schema of the incident's service and stops at the first bad
// one. Fields before it may already be in `out`, which does no harm because saveCadOp refuses the
// whole operation once an error is set.
void serviceCadValues(Args& args, const Incident& incident, Json& out) {
  const Json* given = args.value("serviceCad");
  if (!given) return;
  if (!given->is_object()) return args.refuse("Argument 'serviceCad' must be an object of field values.");
  for (auto it = given->begin(); it != given->end(); ++it) {
    const ServiceCadField* field = findServiceCadField(incident.service.text(), it.key());
    if (!field) return args.refuse("Unknown service CAD field: " + it.key() + ".");
    if (auto error = checkServiceCadValue(*field, it.value())) return args.refuse(*error);
    out[it.key()] = it.value();
  }
}

// Everything that can be refused is checked here without changing the incident; the change itself
// happens in the accepted function, which calls saveCad.
Prepared saveCadOp(World& world, Args& args) {
  std::string error;
  const Incident* incident = namedIncident(world, args, error);
  if (!incident) return Prepared::refuse(error);
  // What the caller leaves out is what the form shows.
  CadForm form = cadFormFor(*incident);
  // Emptied so that it holds only fields the caller names. cadSignature and saveCad fill in the
  // others from the incident, and a workstation sends just the named ones.
  form.serviceCad = Json::object();
  selectValue(args, "type", CAD_TYPES, "incident type", form.type);
  selectValue(args, "priority", CAD_PRIORITIES, "priority", form.priority);
  args.string("patient", form.patient);
  // A number is turned into form text, so 42 becomes "42" and signs the same as the typed text.
  if (const Json* age = args.value("age")) {
    if (age->is_string() || age->is_number()) form.age = ageText(*age);
    else args.refuse("Argument 'age' must be a text or a number.");
  }
  args.string("address", form.address);
  args.string("cad", form.cad);
  serviceCadValues(args, *incident, form.serviceCad);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // The same comparison as in saveCad, made early so that the caller gets a refusal instead of a
  // banner and an unsaved result.
  if (incident->lastCadSignature && *incident->lastCadSignature == cadSignature(*incident, form)) {
    return Prepared::refuse("No CAD changes to save.");
  }
  if (auto refused = refusedBySession(world, {{"type", "UPDATE_CAD"},
                                              {"incidentId", incident->id},
                                              {"patch", {{"type", form.type}, {"priority", form.priority}}}})) {
    return *refused;
  }
  // The form is captured by value, so the accepted function does not depend on the incident
  // pointer or the arguments. On a workstation the outcome is SentToAuthority: `saved` is then
  // false, and the grade fields are left out.
  return Prepared::accept([form](World& w) {
    CadSaveResult saved = saveCad(w, form);
    Json result = {{"incidentId", form.incidentId}, {"saved", saved.outcome == CadSaveOutcome::Saved}};
    if (saved.outcome == CadSaveOutcome::Saved) {
      result["good"] = saved.grade.good;
      result["feedback"] = saved.grade.text;
    }
    return result;
  });
}

// Repeats closeCad's closed check so that the caller receives the reason as a refusal.
Prepared closeCadOp(World& world, Args& args) {
  std::string error;
  const Incident* incident = namedIncident(world, args, error);
  if (!incident) return Prepared::refuse(error);
  if (incident->closed) return Prepared::refuse(incident->id + " is already closed.");
  if (auto refused = refusedBySession(world, {{"type", "CLOSE_INCIDENT"}, {"incidentId", incident->id}})) {
    return *refused;
  }
  // `closed` is true only if the incident was closed in this world; a request sent to the
  // authority reports false.
  return Prepared::accept([id = incident->id](World& w) {
    return Json{{"incidentId", id}, {"closed", closeCad(w, id) == CloseOutcome::Closed}};
  });
}

Prepared linkDuplicateOp(World& world, Args& args) {
  std::string error;
  const Incident* incident = namedIncident(world, args, error);
  if (!incident) return Prepared::refuse(error);
  if (incident->closed) return Prepared::refuse(incident->id + " is already closed.");
  // Only tests that a target exists. linkDuplicate looks it up again when the operation runs, and
  // that later result is the one reported, or null if there is none by then.
  if (!duplicateTarget(world.state, *incident)) return Prepared::refuse("No likely duplicate incident identified.");
  return Prepared::accept([id = incident->id](World& w) {
    auto target = linkDuplicate(w, id);
    return Json{{"incidentId", id}, {"duplicateOf", target ? Json(*target) : Json(nullptr)}};
  });
}

// Changes one service field on its own, without the grading and the new signature that a full save
// brings.
Prepared updateServiceCadFieldOp(World& world, Args& args) {
  std::string error;
  const Incident* incident = namedIncident(world, args, error);
  if (!incident) return Prepared::refuse(error);
  // Both arguments must be present before going on: the value is dereferenced below without a null
  // check, which the error return in between makes possible.
  args.require("fieldId");
  args.require("value");
  std::string fieldId;
  args.string("fieldId", fieldId);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  const ServiceCadField* field = findServiceCadField(incident->service.text(), fieldId);
  if (!field) return Prepared::refuse("Unknown service CAD field: " + fieldId + ".");
  Json value = *args.value("value");
  if (auto refusal = checkServiceCadValue(*field, value)) return Prepared::refuse(*refusal);
  // The incident is found again by id when this runs. The answer carries the value in its stored
  // form, which may differ from what the caller passed.
  return Prepared::accept([id = incident->id, fieldId, value](World& w) {
    Incident* target = findIncident(w.state, id);
    if (target) updateServiceCadField(*target, fieldId, value);
    return Json{{"incidentId", id}, {"fieldId", fieldId}, {"value", serviceCadStoredValue(value)}};
  });
}

}  // namespace

// The names are what callers use to reach an operation; the CAD panel's buttons refer to "saveCad"
// and "closeCad", so a rename must be made in both places.
const std::vector<OperationEntry>& cadOperations() {
  static const std::vector<OperationEntry> entries{
      {"saveCad", saveCadOp},
      {"closeCad", closeCadOp},
      {"linkDuplicate", linkDuplicateOp},
      {"updateServiceCadField", updateServiceCadFieldOp},
  };
  return entries;
}

}  // namespace korvane
