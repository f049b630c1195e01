// Service CAD: the detail fields each service records beside the CAD text.
// They are stored on the incident as they change and again at every save,
// and are never graded.
#include <algorithm>

#include "korvane/cad.h"

namespace korvane {
namespace {

// Option order matters: serviceCadShownValue shows the first option when nothing valid is stored,
// so the first entry acts as the field's default.
ServiceCadField select(const char* id, const char* label, std::vector<std::string> options) {
  return {id, label, ServiceCadKind::Select, std::move(options)};
}
ServiceCadField yesNo(const char* id, const char* label) { return {id, label, ServiceCadKind::Boolean, {}}; }
ServiceCadField text(const char* id, const char* label) { return {id, label, ServiceCadKind::Text, {}}; }

// Built on first use and kept for the life of the program, as are the other two schemas, so
// references and pointers to its fields stay valid.
const std::vector<ServiceCadSection>& ambulanceSchema() {
  static const std::vector<ServiceCadSection> schema{
      {"PATIENT ASSESSMENT",
       {select("consciousness", "Consciousness", {"Unknown", "Alert", "Voice", "Pain", "Unresponsive"}),
        select("breathing", "Breathing", {"Unknown", "Normal", "Abnormal", "Not breathing"}),
        text("presentation", "Presentation")}},
      {"CLINICAL PATHWAY",
       {select("pathway", "Pathway", {"Emergency response", "Urgent response", "Clinical review", "Referral / advice"}),
        text("destinationNeed", "Destination need")}},
  };
  return schema;
}

const std::vector<ServiceCadSection>& policeSchema() {
  static const std::vector<ServiceCadSection> schema{
      {"THREAT & PEOPLE",
       {select("threat", "Threat level", {"Unknown", "Low", "Medium", "High", "Immediate"}),
        select("weapons", "Weapons", {"Unknown", "None seen", "Reported", "Confirmed"}),
        text("suspects", "Suspect / subject details")}},
      {"POLICE INTELLIGENCE",
       {select("intelMarker", "Intel marker", {"None", "Warning marker", "Wanted", "Violence", "Weapons", "Missing person"}),
        yesNo("custodyRequired", "Custody likely")}},
  };
  return schema;
}

const std::vector<ServiceCadSection>& fireSchema() {
  static const std::vector<ServiceCadSection> schema{
      {"INCIDENT INFORMATION",
       {select("personsReported", "Persons reported", {"Unknown", "No", "Yes"}), text("hazards", "Known hazards"),
        select("fireSpread", "Fire / incident spread", {"Unknown", "Contained", "Developing", "Rapid"})}},
      {"OPERATIONAL REQUIREMENT",
       {select("attendance", "Attendance", {"1 pump", "2 pumps", "Make pumps 4", "Make pumps 6+", "Specialist rescue"}),
        yesNo("baRequired", "Breathing apparatus likely"), yesNo("waterIssue", "Water supply issue")}},
  };
  return schema;
}

// The match is exact, including case: "alert" is not the option "Alert".
bool hasOption(const ServiceCadField& field, std::string_view value) {
  return std::find(field.options.begin(), field.options.end(), value) != field.options.end();
}

// A yes/no select: the shown label for each stored form value.
const std::vector<std::pair<const char*, const char*>>& yesNoOptions() {
  // The empty value stands for a question not yet answered, which is distinct from a "No".
  static const std::vector<std::pair<const char*, const char*>> options{
      {"", "Unknown"}, {"true", "Yes"}, {"false", "No"}};
  return options;
}

}  // namespace

// Any other service, including an empty one, gets the ambulance schema; serviceCadView picks its
// title by the same default for an empty service.
const std::vector<ServiceCadSection>& serviceCadSchema(std::string_view service) {
  if (service == "POLICE") return policeSchema();
  if (service == "FIRE") return fireSchema();
  return ambulanceSchema();
}

// Searches only the given service's schema, so "weapons" is found for POLICE but gives null for
// FIRE. The pointer refers to the static schema and must not be freed.
const ServiceCadField* findServiceCadField(std::string_view service, std::string_view fieldId) {
  for (const auto& section : serviceCadSchema(service)) {
    for (const auto& field : section.fields) {
      if (field.id == fieldId) return &field;
    }
  }
  return nullptr;
}

// Turns the stored JSON into the string a form control holds. Missing or wrongly typed data falls
// back to a default instead of failing, and nothing is written back to the incident.
std::string serviceCadShownValue(const Incident& incident, const ServiceCadField& field) {
  const Json* stored = member(incident.serviceCad, field.id);
  switch (field.kind) {
    case ServiceCadKind::Select:
      // A stored text that is not among the options is ignored: a threat of "Severe" would show as
      // "Unknown", the first option.
      if (stored && stored->is_string() && hasOption(field, stored->get<std::string>())) {
        return stored->get<std::string>();
      }
      return field.options.empty() ? "" : field.options.front();
    case ServiceCadKind::Boolean:
      if (stored && stored->is_boolean()) return stored->get<bool>() ? "true" : "false";
      // Yes/no answers are accepted as strings too, for data that did not pass through
      // serviceCadStoredValue.
      if (stored && stored->is_string() && (*stored == "true" || *stored == "false")) return stored->get<std::string>();
      return "";
    case ServiceCadKind::Text:
      return stored && stored->is_string() ? stored->get<std::string>() : "";
  }
  return "";
}

// A yes/no control sends strings, so "true" and "false" become JSON booleans. An unanswered ""
// passes through unchanged and is later shown as Unknown.
Json serviceCadStoredValue(const Json& raw) {
  if (raw.is_string()) {
    if (raw == "true") return true;
    if (raw == "false") return false;
  }
  return raw;
}

// Returns nothing when the value is acceptable, otherwise the message to show. It judges the raw
// form value, before any conversion for storage.
std::optional<std::string> checkServiceCadValue(const ServiceCadField& field, const Json& raw) {
  switch (field.kind) {
    case ServiceCadKind::Select:
      if (raw.is_string() && hasOption(field, raw.get<std::string>())) return std::nullopt;
      // Strings are quoted and other JSON is dumped as it is: "Threat level has no option
      // 'Severe'." or "Threat level has no option 5."
      return field.label + " has no option " + (raw.is_string() ? "'" + raw.get<std::string>() + "'" : raw.dump()) + ".";
    case ServiceCadKind::Boolean:
      if (raw.is_boolean() || raw == "" || raw == "true" || raw == "false") return std::nullopt;
      return field.label + " takes \"\", \"true\" or \"false\".";
    case ServiceCadKind::Text:
      if (raw.is_string()) return std::nullopt;
      return field.label + " takes text.";
  }
  return std::nullopt;
}

// Checks neither the field id nor the value, so a caller that needs them valid has to use
// findServiceCadField and checkServiceCadValue first.
void updateServiceCadField(Incident& incident, std::string_view fieldId, const Json& raw) {
  // Anything but an object, such as null on a new incident, is replaced with an empty one, because
  // a string key cannot be set on other JSON types.
  if (!incident.serviceCad.is_object()) incident.serviceCad = Json::object();
  incident.serviceCad[std::string(fieldId)] = serviceCadStoredValue(raw);
}

// Walks the service's schema, not the stored data, so every schema field appears with a value even
// when nothing has been recorded, and stored keys outside the schema are not shown.
Json serviceCadView(const Incident* incident) {
  if (!incident) return {{"title", "SERVICE CAD"}, {"message", "No active incident."}, {"sections", Json::array()}};
  // A panel never changes the world: a missing serviceCad reads as empty.
  Json sections = Json::array();
  for (const auto& section : serviceCadSchema(incident->service.text())) {
    Json fields = Json::array();
    for (const auto& field : section.fields) {
      Json options = Json::array();
      const char* kind = "text";
      if (field.kind == ServiceCadKind::Select) {
        kind = "select";
        for (const auto& option : field.options) options.push_back({{"value", option}, {"label", option}});
      } else if (field.kind == ServiceCadKind::Boolean) {
        kind = "boolean";
        for (const auto& [value, label] : yesNoOptions()) options.push_back({{"value", value}, {"label", label}});
      }
      Json entry = {{"id", field.id}, {"label", field.label}, {"kind", kind}, {"value", serviceCadShownValue(*incident, field)}};
      // Text fields carry no options key at all, while selects and yes/no fields list their value
      // and label pairs.
      if (field.kind != ServiceCadKind::Text) entry["options"] = options;
      fields.push_back(entry);
    }
    sections.push_back({{"title", section.title}, {"fields", fields}});
  }
  // An empty service is titled as an ambulance CAD, in line with the schema it was given above.
  std::string service = incident->service.orIfEmpty(Service::Ambulance).str();
  return {{"title", service + " CAD DETAIL"}, {"message", ""}, {"incidentId", incident->id}, {"sections", sections}};
}

}  // namespace korvane
