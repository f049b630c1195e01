/*
 * Writes the snapshot messages of one round as text joined from pieces, so that stations with the
 * same records share the work of writing them. The constructor brings the cache into step with the
 * game state, and message() then picks the records its station may see and joins their texts and
 * checksum keys. Cache entries pair with records by position, so the state has to stay alive and
 * unchanged from construction until the last message() call. Incident projections are the one part
 * written later, on first request, and they stay in the cache for the rounds that follow.
 */
#include "game/view_round.h"

#include <cmath>
#include <cstring>

#include "game/game_server.h"
#include "korvane/resources.h"

namespace korvane::server {
namespace {

// Invalid UTF-8 in a string becomes the replacement character; the default error handler would
// throw and lose the whole message.
std::string text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Going through Json escapes quotes, backslashes and control characters, so the result can be
// placed straight into a message.
std::string quoted(const std::string& value) { return text(Json(value)); }

// The pointer leads into `record`, so it lasts no longer than that record does. Null stands for a
// missing field or a record that is not an object.
const Json* field(const Json& record, const char* name) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(name);
  return it == record.end() ? nullptr : &*it;
}

// Equal as text: the same types (1 and 1.0 differ, as do 0.0 and -0.0), the
// same fields in the same order, the same values.
bool same(const Json& a, const Json& b) {
  // Json's own == treats 1 and 1.0 as equal although they are written differently, so the types
  // are compared first.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // The sizes are equal at this point, so `j` cannot run past its end while `i` is still
      // inside.
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i.key() != j.key() || !same(*i, *j)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (!same(*i, *j)) return false;
      }
      return true;
    }
    case Json::value_t::number_float: {
      double x = a.get<double>(), y = b.get<double>();
      // Comparing bytes tells 0.0 from -0.0, and lets a NaN match itself, which == would not.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

// Brings `entry` up to `record`, writing its text again only when it changed.
void refresh(ViewCache::Entry& entry, Json record, std::string (*key)(const Json&)) {
  // A new entry holds a null record; without `filled`, a null `record` would match it and leave
  // the text empty.
  if (entry.filled && same(entry.record, record)) return;
  entry.text = text(record);
  entry.key = key ? key(record) : std::string();
  // Moved last, because the text and the key above are both read from `record`.
  entry.record = std::move(record);
  entry.filled = true;
}

bool isHospitalAlert(const SystemAlert& alert) {
  return alert.meta.is_object() && getString(alert.meta, "kind") == "hospital";
}

// "[" + the texts joined by "," + "]", as an array of those records dumps.
std::string joined(const std::vector<ViewCache::Entry>& entries) {
  // Two brackets, plus a comma's room for each text: two texts of 5 bytes reserve 14 and use 13.
  std::size_t size = 2;
  for (const auto& entry : entries) size += entry.text.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& entry : entries) {
    // More than the opening bracket is present, so a text came before this one. This holds because
    // a dumped record is never empty.
    if (out.size() > 1) out += ',';
    out += entry.text;
  }
  out += ']';
  return out;
}

}  // namespace

ViewRound::ViewRound(const GameState& state, ViewCache* cache) : state_(state), cache_(cache ? *cache : own_) {
  // The parts every station shares, as viewSource() gathers them.
  ViewCache& c = cache_;
  // A shorter list drops its tail and a longer one gains unfilled entries. If records shift
  // position, the comparison below fails and they are written again, which costs time but not
  // correctness.
  c.incidents.resize(state.incidents.size());
  for (std::size_t i = 0; i < state.incidents.size(); ++i) {
    const Incident& incident = state.incidents[i];
    ViewCache::IncidentEntry& entry = c.incidents[i];
    Json record = toJson(incident);
    if (entry.filled && same(entry.record, record)) continue;
    entry.record = std::move(record);
    // Both projections were made from the old incident; keeping either would send old text beside
    // a new checksum key.
    entry.plain.reset();
    entry.withIntel.reset();
    entry.key = checksumValueText(field(entry.record, "id")) + ":" +
                checksumValueText(field(entry.record, "status")) + ":" + std::to_string(incidentRevision(incident));
    entry.filled = true;
  }
  c.units.resize(state.units.size());
  for (std::size_t i = 0; i < state.units.size(); ++i) refresh(c.units[i], toJson(state.units[i]), unitChecksumEntry);
  c.radio.resize(state.radioMessages.size());
  for (std::size_t i = 0; i < state.radioMessages.size(); ++i) {
    refresh(c.radio[i], toJson(state.radioMessages[i]), radioChecksumEntry);
  }
  c.hospitals.resize(state.hospitals.size());
  // Hospitals, hospital alerts and statistics take no key, since the checksum text leaves them
  // out.
  for (std::size_t i = 0; i < state.hospitals.size(); ++i) refresh(c.hospitals[i], toJson(state.hospitals[i]), nullptr);
  // Counts hospital alerts alone, so entries stay packed: alerts at positions 0 and 3 of the state
  // use entries 0 and 1.
  std::size_t alerts = 0;
  for (const SystemAlert& alert : state.systemAlerts) {
    if (!isHospitalAlert(alert)) continue;
    if (c.hospitalAlerts.size() <= alerts) c.hospitalAlerts.emplace_back();
    refresh(c.hospitalAlerts[alerts++], toJson(alert), nullptr);
  }
  // Cuts off entries left over from a round that had more hospital alerts.
  c.hospitalAlerts.resize(alerts);
  refresh(c.stats, state.stats ? toJson(*state.stats) : toJson(defaultStats()), nullptr);
  hospitals_ = joined(c.hospitals);
  hospitalAlerts_ = joined(c.hospitalAlerts);
  // The newest major incident's command record, if one was declared.
  majorIncident_ = state.commandEvents.empty() ? std::string("null") : text(toJson(state.commandEvents.back()));
}

// `index` is the position in both the state and the cache. The returned reference points into the
// cache and holds until the projection is reset.
const std::string& ViewRound::incidentText(std::size_t index, const SessionStation& station) {
  const Incident& incident = state_.incidents[index];
  // Only a police incident's projection depends on the station (its intelligence).
  bool intel = incident.service == Service::Police && station.has("VIEW_POLICE_INTEL");
  ViewCache::IncidentEntry& entry = cache_.incidents[index];
  std::optional<std::string>& slot = intel ? entry.withIntel : entry.plain;
  if (!slot) slot = text(projectIncident(incident, station));
  return *slot;
}

std::string ViewRound::message(const SessionStation& station, const ViewStamp& stamp) {
  // The checksum's text, built alongside: the clock, then the incidents,
  // units and radio messages the station sees.
  Json clock = std::floor(state_.simTime);
  // The checksum takes the clock rounded down, so 12.7 counts as 12, while the snapshot below
  // carries the full simTime.
  std::string sum = checksumValueText(&clock);
  std::string incidents = "[", units = "[", radio = "[";
  // '#' parts the sections and '|' the keys within one. With incidents A and B, no units and radio
  // message R, the text is clock#A|B##R; an empty section keeps its '#', so keys cannot slide into
  // another list.
  sum += '#';
  bool first = true;
  for (std::size_t i = 0; i < state_.incidents.size(); ++i) {
    const Incident& incident = state_.incidents[i];
    if (!v20IncidentVisibleToStation(&incident, &station)) continue;
    if (!first) {
      incidents += ',';
      sum += '|';
    }
    first = false;
    incidents += incidentText(i, station);
    // The key is the same for both projections, so police intelligence does not alter the
    // checksum.
    sum += cache_.incidents[i].key;
  }
  // The units and radio messages the station sees, each list with its part
  // of the checksum text.
  auto visibleList = [&](const std::vector<ViewCache::Entry>& entries, std::string& list, auto visible) {
    sum += '#';
    bool any = false;
    for (const auto& entry : entries) {
      if (!visible(entry.record, &station)) continue;
      if (any) {
        list += ',';
        sum += '|';
      }
      any = true;
      list += entry.text;
      sum += entry.key;
    }
  };
  // Units before radio: each call appends to `sum`, so swapping them would change the checksum.
  visibleList(cache_.units, units, v20UnitVisibleToStation);
  visibleList(cache_.radio, radio, v20RadioVisibleToStation);
  incidents += ']';
  units += ']';
  radio += ']';

  const std::string& stats = cache_.stats.text;
  std::string out;
  // The 512 covers the envelope, field names and numbers; a longer message merely reallocates.
  out.reserve(incidents.size() + units.size() + radio.size() + hospitals_.size() + hospitalAlerts_.size() +
              majorIncident_.size() + stats.size() + 512);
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
  // A station without the right still gets the field, as an empty list. The hospital alerts below
  // are not held back in this way.
  out += ",\"hospitals\":" + (station.has("VIEW_HOSPITALS") ? hospitals_ : std::string("[]"));
  out += ",\"radioMessages\":" + radio;
  out += ",\"hospitalAlerts\":" + hospitalAlerts_;
  out += ",\"majorIncident\":" + majorIncident_;
  out += ",\"stats\":" + stats;
  out += ",\"checksum\":" + quoted(fnv1aUtf16Hex(sum));
  out += ",\"snapshotSeq\":" + text(Json(stamp.snapshotSeq));
  // Closes the snapshot, the payload and the envelope.
  out += "}}}";
  return out;
}

}  // namespace korvane::server
