#include "game/view_round.h"

#include "game/game_server.h"

namespace korvane::server {
namespace {

std::string text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string quoted(const std::string& value) { return text(Json(value)); }

}  // namespace

ViewRound::ViewRound(const GameState& state) : state_(state) {
  // The parts every station shares, as viewSource() gathers them.
  ViewSource source = viewSource(state);
  for (auto& unit : source.units) {
    unitPieces_.push_back({text(unit), {{"id", unit.value("id", Json())},
                                        {"status", unit.value("status", Json())},
                                        {"incidentId", unit.value("incidentId", Json())}}});
    units_.push_back(std::move(unit));
  }
  for (auto& message : source.radioMessages) {
    radioPieces_.push_back({text(message), {{"id", message.value("id", Json())}, {"ack", message.value("ack", Json())}}});
    radio_.push_back(std::move(message));
  }
  hospitals_ = text(source.hospitals);
  hospitalAlerts_ = text(source.hospitalAlerts);
  majorIncident_ = text(source.majorIncident);
  stats_ = text(source.stats);
  incidentsPlain_.resize(state.incidents.size());
  incidentsWithIntel_.resize(state.incidents.size());
}

const std::string& ViewRound::incidentText(std::size_t index, const SessionStation& station) {
  const Incident& incident = state_.incidents[index];
  // Only a police incident's projection depends on the station (its intelligence).
  bool intel = incident.service == Service::Police && station.has("VIEW_POLICE_INTEL");
  std::optional<std::string>& slot = intel ? incidentsWithIntel_[index] : incidentsPlain_[index];
  if (!slot) slot = text(projectIncident(incident, station));
  return *slot;
}

std::string ViewRound::message(const SessionStation& station, const ViewStamp& stamp) {
  // The checksum's fields, in a small view of their own.
  Json keys = {{"simTime", state_.simTime},
               {"incidents", Json::array()},
               {"units", Json::array()},
               {"radioMessages", Json::array()}};
  std::string incidents = "[", units = "[", radio = "[";
  for (std::size_t i = 0; i < state_.incidents.size(); ++i) {
    const Incident& incident = state_.incidents[i];
    if (!v20IncidentVisibleToStation(&incident, &station)) continue;
    if (incidents.size() > 1) incidents += ',';
    incidents += incidentText(i, station);
    keys["incidents"].push_back(
        {{"id", incident.id}, {"status", incident.status}, {"_revision", incidentRevision(incident)}});
  }
  for (std::size_t i = 0; i < units_.size(); ++i) {
    if (!v20UnitVisibleToStation(units_[i], &station)) continue;
    if (units.size() > 1) units += ',';
    units += unitPieces_[i].text;
    keys["units"].push_back(unitPieces_[i].key);
  }
  for (std::size_t i = 0; i < radio_.size(); ++i) {
    if (!v20RadioVisibleToStation(radio_[i], &station)) continue;
    if (radio.size() > 1) radio += ',';
    radio += radioPieces_[i].text;
    keys["radioMessages"].push_back(radioPieces_[i].key);
  }
  incidents += ']';
  units += ']';
  radio += ']';

  std::string out;
  out.reserve(incidents.size() + units.size() + radio.size() + hospitals_.size() + stats_.size() + 512);
  out += "{\"protocolVersion\":" + std::to_string(GAME_PROTOCOL_VERSION) +
         ",\"type\":\"STATE_SNAPSHOT\",\"requestId\":null,\"payload\":{\"stationId\":" + quoted(station.id) +
         ",\"snapshot\":{";
  out += "\"revision\":" + text(Json(stamp.revision));
  out += ",\"authorityRevision\":" + text(Json(stamp.authorityRevision));
  out += ",\"simTime\":" + text(Json(state_.simTime));
  out += ",\"shiftElapsed\":" + text(Json(state_.shiftElapsed));
  out += ",\"shiftLength\":" + text(Json(state_.shiftLength));
  out += ",\"running\":" + text(Json(state_.running));
  out += ",\"speed\":" + text(Json(state_.speed));
  out += ",\"incidents\":" + incidents;
  out += ",\"units\":" + units;
  out += ",\"hospitals\":" + (station.has("VIEW_HOSPITALS") ? hospitals_ : std::string("[]"));
  out += ",\"radioMessages\":" + radio;
  out += ",\"hospitalAlerts\":" + hospitalAlerts_;
  out += ",\"majorIncident\":" + majorIncident_;
  out += ",\"stats\":" + stats_;
  out += ",\"checksum\":" + quoted(viewChecksum(keys));
  out += ",\"snapshotSeq\":" + text(Json(stamp.snapshotSeq));
  out += "}}}";
  return out;
}

}  // namespace korvane::server
