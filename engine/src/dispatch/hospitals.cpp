// The hospital network: ranking and choosing a destination, and the hospitals'
// changing status.
#include <algorithm>
#include <cmath>

#include "dispatch/units_internal.h"

namespace korvane {
namespace {

// An incident that lists no requirements needs an emergency department.
bool capabilityMatches(const Incident& incident, const Hospital& hospital) {
  if (incident.requiredCapabilities.empty()) return units::contains(hospital.capabilities, "ED");
  // One shared capability is enough: an incident needing A and B accepts a hospital that has just
  // B.
  for (const auto& need : incident.requiredCapabilities) {
    if (units::contains(hospital.capabilities, need)) return true;
  }
  return false;
}

}  // namespace

// Ranks every hospital, closed ones included, with the lowest score first. The entries point into
// world.state.hospitals, so they hold only while that vector is not resized or replaced.
std::vector<HospitalRank> rankHospitals(World& world, const Incident& incident) {
  std::vector<HospitalRank> ranked;
  ranked.reserve(world.state.hospitals.size());
  for (const auto& hospital : world.state.hospitals) {
    HospitalRank rank;
    rank.h = &hospital;
    rank.capabilityOK = capabilityMatches(incident, hospital);
    if (auto live = units::liveMinutesToHospital(world, incident.id, hospital.id)) {
      rank.minutes = *live;
      rank.provider = PROVIDER_OSRM;
    } else {
      rank.minutes =
          units::estimateRoute(world, incident.lat, incident.lon, hospital.lat, hospital.lon, RouteMode::Normal).minutes;
      rank.provider = PROVIDER_FALLBACK;
    }
    // The score is travel minutes plus penalties. A matching hospital 12 minutes away, on divert
    // with a handover delay of 10, scores 12 + 25 + 6 = 43; an open one 5 minutes away without the
    // capability or any delay scores 65.
    rank.score = rank.minutes + (rank.capabilityOK ? 0 : 60) + (hospital.status == HospitalStatus::Divert ? 25 : 0) +
                 (hospital.status == HospitalStatus::Closed ? 120 : 0) + 0.6 * hospital.handoverDelay;
    ranked.push_back(rank);
  }
  // A stable sort keeps equal scores in state order, so the choice is repeatable.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const HospitalRank& a, const HospitalRank& b) { return a.score < b.score; });
  return ranked;
}

// Capability and status outrank the score: a capable open hospital scoring 70 beats a capable
// diverting one scoring 43. chooseHospitalOp passes logOverride as false so that asking leaves no
// log line.
const Hospital* chooseHospital(World& world, const Incident& incident, bool logOverride) {
  std::vector<HospitalRank> ranked = rankHospitals(world, incident);
  for (const auto& rank : ranked) {
    if (rank.capabilityOK && rank.h->status == HospitalStatus::Open) return rank.h;
  }
  for (const auto& rank : ranked) {
    if (rank.capabilityOK && rank.h->status == HospitalStatus::Divert) {
      if (logOverride) {
        world.addLog("DESTINATION OVERRIDE — " + rank.h->shortCode + " USED DESPITE DIVERT FOR REQUIRED CAPABILITY");
      }
      return rank.h;
    }
  }
  // Reached when no capable hospital is open or on divert; the best score then wins, whatever its
  // status or capability.
  if (!ranked.empty()) return ranked.front().h;
  return world.state.hospitals.empty() ? nullptr : &world.state.hospitals.front();
}

// Lists the three best scores, which need not start with the hospital chooseHospital would pick.
std::string destinationOptions(World& world, const Incident& incident) {
  std::vector<HospitalRank> ranked = rankHospitals(world, incident);
  std::string text = "DESTINATION OPTIONS:";
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) {
    const HospitalRank& rank = ranked[i];
    text += i ? " • " : " ";
    text += rank.h->shortCode + " " + units::minutesUp(rank.minutes) + "m";
    if (!rank.capabilityOK) text += " (capability mismatch)";
    if (rank.h->status != HospitalStatus::Open) text += " [" + rank.h->status.str() + "]";
  }
  return text;
}

void hospitalStatusEvent(World& world) {
  GameState& s = world.state;
  if (s.hospitals.empty()) return;
  // With four hospitals a draw of 0.99 gives index 3. The min below keeps a draw of exactly 1
  // inside the list.
  auto index = static_cast<std::size_t>(std::floor(world.random() * static_cast<double>(s.hospitals.size())));
  Hospital& hospital = s.hospitals[std::min(index, s.hospitals.size() - 1)];
  std::string message;
  // An open hospital becomes restricted, on divert for draws under 0.65 and closed otherwise; a
  // restricted one always reopens.
  if (hospital.status == HospitalStatus::Open) {
    hospital.status = world.random() < 0.65 ? HospitalStatus::Divert : HospitalStatus::Closed;
    // Counts closures as well as diverts.
    if (s.stats) ++s.stats->hospitalDiverts;
    message = hospital.status == HospitalStatus::Divert
                  ? "Emergency Department is requesting ambulance diversion/restriction until further notice."
                  : "Emergency Department is closed to new ambulance arrivals until further notice.";
  } else {
    hospital.status = HospitalStatus::Open;
    message = "Previous restrictions have been lifted. The hospital is receiving ambulances again.";
  }
  // Acknowledging or missing the alert counts in hospitalCallsAcked / Missed.
  units::raiseSystemAlert(world, hospital.name, "HOSPITAL STATUS", message,
                          hospital.status == HospitalStatus::Closed ? "urgent" : "normal",
                          {{"kind", "hospital"}, {"hospitalId", hospital.id}});
  world.addLog("HOSPITAL CALL — " + hospital.shortCode + " STATUS " + hospital.status.str());
  units::repaint(world, {Panel::Hospitals, Panel::Destination, Panel::Map});
}

}  // namespace korvane
