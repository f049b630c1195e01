// One broadcast round of a shared shift: the views of several stations of
// one session at one moment, serialised with the work shared between them.
// Each unit, radio message, hospital and the statistics are written once per
// round, each incident once per kind of projection (with or without police
// intelligence), and each station's message is assembled from those texts.
// The result is the same message, field for field, as serialising
// stationView() inside a STATE_SNAPSHOT envelope; the checksum is computed
// over the same fields as viewChecksum().
//
// A session keeps a ViewCache across its rounds: a record whose JSON is
// exactly what it was at the last round (same fields, same order, same types
// and values) keeps its text, so a round writes out only what moved.
//
//   ViewRound round(engine.state(), &session.views);
//   peer.sendView(round.message(*definition.station("AMB-CALL"), {revision, authorityRevision, ++seq}));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane/station_view.h"

namespace korvane::server {

// The texts of one session's last round, record by record.
struct ViewCache {
  struct Entry {
    bool filled = false;
    Json record;       // the record as last written (compared to see a change)
    std::string text;  // the record as JSON text
    std::string key;   // its part of the checksum text
  };
  struct IncidentEntry {
    bool filled = false;
    Json record;  // the whole incident, hidden fields included
    std::optional<std::string> plain, withIntel;  // its projections, made when first asked for
    std::string key;
  };
  std::vector<IncidentEntry> incidents;
  std::vector<Entry> units, radio, hospitals, hospitalAlerts;
  Entry stats;
};

class ViewRound {
 public:
  /** With `cache` null the round keeps its texts to itself. */
  explicit ViewRound(const GameState& state, ViewCache* cache = nullptr);
  /** The whole STATE_SNAPSHOT message for `station` (protocol 6 envelope). */
  std::string message(const SessionStation& station, const ViewStamp& stamp);

 private:
  const std::string& incidentText(std::size_t index, const SessionStation& station);

  const GameState& state_;
  ViewCache own_;
  ViewCache& cache_;
  std::string hospitals_, hospitalAlerts_, majorIncident_;
};

}  // namespace korvane::server
