// The session authority's view of the world for one station, and its checksum.
#include "korvane/station_view.h"

#include <cmath>
#include <cstdio>

#include "korvane/resources.h"

namespace korvane {
namespace {

// Never leave the authority: expected grading, the caller's hidden truth and
// personality, scripted evolution and the living world's risk and deception;
// and the grading line of a saved CAD, which names the expected type and
// priority.
constexpr const char* HIDDEN_FIELDS[] = {"expectedType", "expectedPriority", "truth",          "freeMap",
                                         "deterioration", "callerPersonality", "proceduralRisk", "evolutionPlan",
                                         "hiddenTruth",  "deception",         "actualType",     "actualPriority",
                                         "_cadFeedback"};

// Anything that is not an object counts as having no fields, so the checksum code can be given odd
// records. The pointer goes into the record and is valid only while that record lives unchanged.
const Json* field(const Json& record, const char* name) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(name);
  return it == record.end() ? nullptr : &*it;
}

bool isHospitalAlert(const SystemAlert& alert) {
  return alert.meta.is_object() && getString(alert.meta, "kind") == "hospital";
}

}  // namespace

// A missing, non-numeric or negative value reads as 0 and a fraction is cut off, so 3.7 counts as
// 3.
std::int64_t incidentRevision(const Incident& incident) {
  const Json* kept = member(incident.extra, INCIDENT_REVISION_FIELD);
  if (!kept || !kept->is_number()) return 0;
  double value = std::floor(kept->get<double>());
  return value > 0 ? static_cast<std::int64_t>(value) : 0;
}

void touchIncident(Incident& incident) {
  // Extra may hold something other than an object, and the revision can only be set by name on
  // one. The first touch of an incident gives revision 1.
  if (!incident.extra.is_object()) incident.extra = Json::object();
  incident.extra[INCIDENT_REVISION_FIELD] = incidentRevision(incident) + 1;
}

Json projectIncident(const Incident& incident, const SessionStation& station) {
  // The work is done on a Json copy, so stripping fields never alters the authority's own
  // incident.
  Json j = toJson(incident);
  for (const char* name : HIDDEN_FIELDS) j.erase(name);
  // Each question is cut down to its key, its text and a null in place of the answer, so the
  // station sees what can be asked but not what the caller would say. A malformed question keeps
  // its place with nulls, and further elements are dropped.
  if (Json* questions = j.contains("questions") ? &j["questions"] : nullptr; questions && questions->is_array()) {
    Json reduced = Json::array();
    for (const Json& q : *questions) {
      Json key = q.is_array() && !q.empty() ? q[0] : Json(nullptr);
      Json text = q.is_array() && q.size() > 1 ? q[1] : Json(nullptr);
      reduced.push_back(Json::array({key, text, nullptr}));
    }
    *questions = std::move(reduced);
  }
  if (incident.service == Service::Police && !station.has("VIEW_POLICE_INTEL")) {
    j.erase("policeMeta");
    j.erase("proceduralHistory");
  }
  j.erase(INCIDENT_REVISION_FIELD);
  // Taken from the incident and not from j, so removing the internal field first loses nothing.
  // The workstation sends this number back when it acts on the incident.
  j["_revision"] = incidentRevision(incident);
  return j;
}

// Converts the records that look the same to each station once, so that one source can serve
// several views. Incidents are left out because their projection depends on the station. The
// source keeps a plain pointer to the state, which must outlive it.
ViewSource viewSource(const GameState& state) {
  ViewSource source;
  source.state = &state;
  for (const Unit& unit : state.units) source.units.push_back(toJson(unit));
  for (const Hospital& hospital : state.hospitals) source.hospitals.push_back(toJson(hospital));
  for (const RadioMessage& message : state.radioMessages) source.radioMessages.push_back(toJson(message));
  for (const SystemAlert& alert : state.systemAlerts) {
    if (isHospitalAlert(alert)) source.hospitalAlerts.push_back(toJson(alert));
  }
  // The newest major incident's command record, if one was declared.
  source.majorIncident = nullptr;
  if (!state.commandEvents.empty()) source.majorIncident = toJson(state.commandEvents.back());
  source.stats = state.stats ? toJson(*state.stats) : toJson(defaultStats());
  return source;
}

Json stationView(const ViewSource& source, const SessionStation& station, const ViewStamp& stamp) {
  const GameState& s = *source.state;
  Json incidents = Json::array();
  for (const Incident& incident : s.incidents) {
    if (v20IncidentVisibleToStation(&incident, &station)) incidents.push_back(projectIncident(incident, station));
  }
  Json units = Json::array();
  for (const Json& unit : source.units) {
    if (v20UnitVisibleToStation(unit, &station)) units.push_back(unit);
  }
  Json radio = Json::array();
  for (const Json& message : source.radioMessages) {
    if (v20RadioVisibleToStation(message, &station)) radio.push_back(message);
  }
  // Units, radio and incidents are already filtered for this desk; hospitals go whole or as an
  // empty list. Hospital alerts, the major incident and the statistics are the same for each
  // station.
  Json view = {{"revision", stamp.revision},
               {"authorityRevision", stamp.authorityRevision},
               {"simTime", s.simTime},
               {"shiftElapsed", s.shiftElapsed},
               {"shiftLength", s.shiftLength},
               {"running", s.running},
               {"speed", s.speed},
               {"incidents", std::move(incidents)},
               {"units", std::move(units)},
               {"hospitals", station.has("VIEW_HOSPITALS") ? source.hospitals : Json::array()},
               {"radioMessages", std::move(radio)},
               {"hospitalAlerts", source.hospitalAlerts},
               {"majorIncident", source.majorIncident},
               {"stats", source.stats}};
  // The checksum covers the clock, incidents, units and radio messages. The checksum itself and
  // the snapshot number are not part of it, so the receiver can recompute it over the finished
  // view.
  view["checksum"] = viewChecksum(view);
  view["snapshotSeq"] = stamp.snapshotSeq;
  return view;
}

// Builds the source for a single view. To serve several stations from one state, call viewSource
// once and use the other overload.
Json stationView(const GameState& state, const SessionStation& station, const ViewStamp& stamp) {
  return stationView(viewSource(state), station, stamp);
}

// Hashes the text as UTF-16 units, each mixed in as one number and not as two bytes. The UTF-8
// bytes C3 A9 are decoded to the single unit 00E9 before mixing. Both ends of a session must do
// this alike or their checksums differ.
std::string fnv1aUtf16Hex(std::string_view utf8) {
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](std::uint32_t unit) {
    hash ^= unit;
    hash *= 16777619u;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = 0xFFFD;
    std::size_t length = 1;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      length = 0;  // a stray continuation byte: one replacement character
    }
    if (length > 1) {
      // A sequence cut off by the end of the text becomes one replacement character and uses up
      // the rest.
      if (i + length > utf8.size()) {
        code = 0xFFFD;
        length = utf8.size() - i;
      } else {
        for (std::size_t k = 1; k < length; ++k) {
          unsigned char next = static_cast<unsigned char>(utf8[i + k]);
          // The byte that breaks the sequence is not consumed: length stops short of it, and the
          // next round reads it as the start of a character.
          if ((next & 0xC0) != 0x80) {
            code = 0xFFFD;
            length = k;
            break;
          }
          code = (code << 6) | (next & 0x3F);
        }
      }
    }
    // A stray byte has length 0 but must still advance by one, or the loop would never end.
    i += length == 0 ? 1 : length;
    // Characters beyond the 16-bit range become two surrogate units: 1F600 less 10000 is F600,
    // which gives D83D and DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      mix(0xD800 + (code >> 10));
      mix(0xDC00 + (code & 0x3FF));
    } else {
      mix(code);
    }
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

// A value as text, the way the page joins values: numbers without a needless
// fraction, null and absent as nothing.
std::string checksumValueText(const Json* value) {
  if (!value || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  // Integers are handled before the general number case, so large ones are written exactly and
  // never pass through a double.
  if (value->is_number_integer()) return value->dump();
  if (value->is_number()) {
    double d = value->get<double>();
    // Whole doubles lose their fraction, so 12.0 gives "12" just like the integer 12, while 12.5
    // is written as it stands. The size limit keeps the digits well within the buffer.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
      char text[32];
      std::snprintf(text, sizeof text, "%.0f", d);
      return text;
    }
    return value->dump();
  }
  return value->dump();
}

std::string unitChecksumEntry(const Json& unit) {
  return checksumValueText(field(unit, "id")) + ":" + checksumValueText(field(unit, "status")) + ":" +
         checksumValueText(field(unit, "incidentId"));
}

std::string radioChecksumEntry(const Json& message) {
  const Json* ack = field(message, "ack");
  // True or a number other than 0 counts as acknowledged; a missing, null or text value counts as
  // not.
  bool acked = ack && ((ack->is_boolean() && ack->get<bool>()) || (ack->is_number() && ack->get<double>() != 0));
  return checksumValueText(field(message, "id")) + ":" + (acked ? "1" : "0");
}

// Builds one text, clock#incidents#units#radio, with entries parted by a bar, and hashes it. A
// clock of 90.7, one incident, one unit and one message might give 90#I1:OPEN:2#U1:BUSY:I1#R1:1.
// The order of records counts, so a reordered list changes the checksum.
std::string viewChecksum(const Json& view) {
  std::string text;
  const Json* simTime = field(view, "simTime");
  double clock = simTime && simTime->is_number() ? std::floor(simTime->get<double>()) : 0.0;
  Json floored = clock;
  text += checksumValueText(&floored);
  auto list = [&](const char* name, auto&& entry) {
    // Written before the list is looked up, so a missing list still holds its place and the later
    // sections cannot be mistaken for it.
    text += '#';
    const Json* records = field(view, name);
    if (!records || !records->is_array()) return;
    bool first = true;
    for (const Json& record : *records) {
      if (!first) text += '|';
      first = false;
      text += entry(record);
    }
  };
  list("incidents", [](const Json& inc) {
    const Json* revision = field(inc, "_revision");
    if (!revision || revision->is_null()) revision = field(inc, INCIDENT_REVISION_FIELD);
    Json zero = 0;
    return checksumValueText(field(inc, "id")) + ":" + checksumValueText(field(inc, "status")) + ":" +
           checksumValueText(revision && !revision->is_null() ? revision : &zero);
  });
  list("units", unitChecksumEntry);
  list("radioMessages", radioChecksumEntry);
  return fnv1aUtf16Hex(text);
}

}  // namespace korvane
