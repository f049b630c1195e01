// One broadcast round of a shared shift: the views of several stations of
// one session at one moment, serialised with the work shared between them.
// Each unit, radio message, hospital and the statistics are written once per
// round, each incident once per kind of projection (with or without police
// intelligence), and each station's message is assembled from those texts.
// The result is the same message, field for field, as serialising
// stationView() inside a STATE_SNAPSHOT envelope; the checksum is computed
// by viewChecksum() over the same fields.
//
//   ViewRound round(engine.state());
//   peer.sendView(round.message(*definition.station("AMB-CALL"), {revision, authorityRevision, ++seq}));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane/station_view.h"

namespace korvane::server {

class ViewRound {
 public:
  explicit ViewRound(const GameState& state);
  /** The whole STATE_SNAPSHOT message for `station` (protocol 6 envelope). */
  std::string message(const SessionStation& station, const ViewStamp& stamp);

 private:
  struct Piece {
    std::string text;  // the record as JSON text
    Json key;          // the fields the checksum reads
  };
  const std::string& incidentText(std::size_t index, const SessionStation& station);

  const GameState& state_;
  std::vector<Json> units_, radio_;  // records, for the visibility rules
  std::vector<Piece> unitPieces_, radioPieces_;
  std::vector<std::optional<std::string>> incidentsPlain_, incidentsWithIntel_;
  std::string hospitals_, hospitalAlerts_, majorIncident_, stats_;
};

}  // namespace korvane::server
