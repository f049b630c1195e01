// What a session authority shows one station of a shared shift: the world
// filtered by the station's visibility rules, every incident stripped of what
// the caller has not said (expected grading, truth, personality, scripted
// evolution, unasked answers), stamped with the authority's counters and a
// checksum the workstation checks before applying the view.
//
//   korvane::ViewStamp stamp{.revision = 12, .authorityRevision = 7, .snapshotSeq = 40};
//   korvane::Json view = korvane::stationView(world.state, *definition.station("AMB-CALL"), stamp);
//   // view["checksum"] == korvane::viewChecksum(view)
//   send({{"stationId", "AMB-CALL"}, {"snapshot", view}});
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvane/core.h"
#include "korvane/session.h"

namespace korvane {

// The field of an incident's `extra` in which the authority keeps its
// revision; views carry it as `_revision`.
constexpr const char* INCIDENT_REVISION_FIELD = "revision";

struct ViewStamp {
  std::uint64_t revision = 0;           // the authority's session revision
  std::uint64_t authorityRevision = 0;  // the authority's count of accepted changes
  std::uint64_t snapshotSeq = 0;        // the broadcast round
};

// The incident's authority revision: the larger of 0 and the floor of the
// number kept for it (0 when none was recorded).
std::int64_t incidentRevision(const Incident& incident);
// Touching an incident raises its revision by one.
void touchIncident(Incident& incident);

// One incident as a workstation may see it (hidden fields removed, questions
// reduced to [key, text, null], police intelligence only with
// VIEW_POLICE_INTEL, the revision as `_revision`).
Json projectIncident(const Incident& incident, const SessionStation& station);

// The parts of a view that do not depend on the station, serialised once per
// broadcast round and shared by every station's view of it.
struct ViewSource {
  const GameState* state = nullptr;
  Json units = Json::array(), hospitals = Json::array(), radioMessages = Json::array();
  Json hospitalAlerts = Json::array(), majorIncident, stats = Json::object();
};
ViewSource viewSource(const GameState& state);

// The whole view with `checksum` and `snapshotSeq` (field order fixed).
Json stationView(const ViewSource& source, const SessionStation& station, const ViewStamp& stamp);
Json stationView(const GameState& state, const SessionStation& station, const ViewStamp& stamp);

// 32-bit FNV-1a over the UTF-16 code units of a UTF-8 text, each unit mixed
// in whole; 8 lower-case hex digits.
std::string fnv1aUtf16Hex(std::string_view utf8);
// The view checksum: floor(simTime) # incidents (id:status:revision joined by
// '|') # units (id:status:incidentId) # radio (id:1|0); `checksum` and
// `snapshotSeq` do not enter it.
std::string viewChecksum(const Json& view);
// Its parts, for a writer that builds the checksum text alongside a view: a
// value as the checksum joins it (numbers without a needless fraction, null
// and absent as nothing), a unit's entry and a radio message's entry.
std::string checksumValueText(const Json* value);
std::string unitChecksumEntry(const Json& unit);
std::string radioChecksumEntry(const Json& message);

}  // namespace korvane
