// The custody suite and suspect records and their JSON.
#include <cmath>

#include "core/field_reader.h"
#include "korvane/core.h"
#include "korvane/record_fields.h"

namespace korvane {

// Whole values are written as JSON integers, so 12.0 becomes 12 while 12.5 stays a fraction. The
// 1e9 limit keeps the cast inside the range of int; infinity fails that limit and NaN fails the
// equality, so both are returned as doubles.
Json countJson(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e9) return static_cast<int>(value);
  return value;
}

// ------------------------------------------------------- custody suites ---

Json toJson(const CustodySuite& suite) {
  Json j;
  j["id"] = suite.id;
  j["name"] = suite.name;
  j["short"] = suite.shortCode;
  j["lat"] = suite.lat;
  j["lon"] = suite.lon;
  j["capacity"] = countJson(suite.capacity);
  j["occupied"] = countJson(suite.occupied);
  j["status"] = suite.status;
  // The extra fields go in last and by key, so one that shared a name with a field above would
  // replace its value.
  for (auto it = suite.extra.begin(); it != suite.extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

std::optional<CustodySuite> custodySuiteFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "A custody suite must be a JSON object.";
    return std::nullopt;
  }
  CustodySuite suite;
  FieldReader r(record, "Custody suite");
  r.text("id", suite.id);
  // The id message is set only when the reader has no error yet, so an earlier and more exact
  // complaint about the id is kept.
  if (suite.id.empty() && r.error.empty()) r.error = "A custody suite needs an id.";
  r.text("name", suite.name);
  r.text("short", suite.shortCode);
  r.number("lat", suite.lat);
  r.number("lon", suite.lon);
  r.number("capacity", suite.capacity);
  r.number("occupied", suite.occupied);
  r.text("status", suite.status);
  // Errors are tested once after all the reads; a partly filled suite is dropped and never reaches
  // the caller.
  if (!r.error.empty()) {
    error = r.error;
    return std::nullopt;
  }
  // Fields outside the known list are kept here so that toJson can write them back.
  suite.extra = otherFields(record, CUSTODY_SUITE_FIELDS);
  return suite;
}

// ------------------------------------------------------------- suspects ---

Json toJson(const Suspect& suspect) {
  Json j;
  j["id"] = suspect.id;
  j["incidentId"] = suspect.incidentId;
  // Without a description the key is left out altogether, not written as null.
  if (suspect.description) j["description"] = *suspect.description;
  j["lat"] = suspect.lat;
  j["lon"] = suspect.lon;
  j["active"] = suspect.active;
  // Unlike the suite's counts, these two are written as held, without countJson.
  j["moveTimer"] = suspect.moveTimer;
  j["direction"] = suspect.direction;
  for (auto it = suspect.extra.begin(); it != suspect.extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

std::optional<Suspect> suspectFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "A suspect must be a JSON object.";
    return std::nullopt;
  }
  Suspect suspect;
  FieldReader r(record, "Suspect");
  r.text("id", suspect.id);
  // An empty id is refused just like a missing one, but does not hide an error already found.
  if (suspect.id.empty() && r.error.empty()) r.error = "A suspect needs an id.";
  r.text("incidentId", suspect.incidentId);
  r.optionalText("description", suspect.description);
  r.number("lat", suspect.lat);
  r.number("lon", suspect.lon);
  r.flag("active", suspect.active);
  r.number("moveTimer", suspect.moveTimer);
  r.number("direction", suspect.direction);
  if (!r.error.empty()) {
    error = r.error;
    return std::nullopt;
  }
  // This runs only once the known fields have been read without error, and toJson later merges the
  // result back in.
  suspect.extra = otherFields(record, SUSPECT_FIELDS);
  return suspect;
}

}  // namespace korvane
