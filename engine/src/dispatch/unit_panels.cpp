// Panel view models of the units: resources (the roster), hospitals,
// destination options, resource capability, area cover and the standby
// choice.
#include "dispatch/units_internal.h"
#include "json/object_builder.h"
#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "ops/registry.h"

namespace korvane {
namespace {

using units::spaced;

// Null comes back when nothing is selected, so each caller tests the pointer before using it.
const Incident* selectedIncident(World& world) {
  const GameState& s = world.state;
  return s.selectedIncidentId ? findIncident(s, *s.selectedIncidentId) : nullptr;
}

// One action button of a roster row.
Json action(const char* label, const char* op) { return jsonObject("label", label, "op", op); }

// Gives one row per unit, in state order, whatever its service or status. The selected incident
// only affects the DISPATCH button, the capability mark and the chips; without one the button is
// disabled, the mark is null and the chips are empty.
Json resources(World& world) {
  const GameState& s = world.state;
  const Incident* incident = selectedIncident(world);
  std::vector<std::string> recommended;
  // Worked out once before the loop because the codes depend on the incident and not on the unit.
  if (incident) recommended = recommendedCapabilitiesV16(world, *incident);
  // Built field by field: the roster is built on every step of a running
  // shift, and a row written from a list of pairs costs several times as much.
  Json rows = Json::array();
  // Json has no reserve of its own, so the room is set aside on the array inside it. get_ref
  // throws if the value is not an array, so rows has to be created as one first.
  rows.get_ref<Json::array_t&>().reserve(s.units.size());
  for (const auto& unit : s.units) {
    const bool available = unit.status == UnitStatus::Available;
    std::string crew = unit.crew;
    // The delayed flag changes the wording only while a break is due; on its own it adds nothing
    // to the crew line.
    if (unit.breakDue) crew += unit.breakDelayed ? " • BREAK DUE (DELAYED)" : " • BREAK DUE";
    // The null test on incident must stay ahead of the two reads through it. An available FIRE
    // unit with an open POLICE incident selected gets a disabled button.
    const bool canDispatch = available && incident && !incident->closed && incident->service == unit.service;
    Json actions = Json::array();
    if (available) actions.push_back(action("POST", "selectStandbyUnit"));
    // An available unit with a break due ends up with POST, MEAL and DELAY, one without a break
    // due has POST alone, and a unit in any other status has an empty list.
    if (available && unit.breakDue) {
      actions.push_back(action("MEAL", "startMealBreak"));
      actions.push_back(action("DELAY", "delayMealBreak"));
    }
    // Stays null, meaning no mark at all, when there is no incident, when the incident belongs to
    // another service, or when the score is low but nothing was recommended.
    Json capability = nullptr;
    Json chips = Json::array();
    if (incident && incident->service == unit.service) {
      double score = resourceCapabilityScoreV16(unit, recommended);
      // The limit is inclusive: 0.5 is a match, while 0.4 is poor if the incident recommends
      // something and unmarked if it does not.
      if (score >= 0.5) capability = "match";
      else if (!recommended.empty()) capability = "poor";
      // At most the first four capabilities are shown, in stored order, so a unit with six shows
      // four chips.
      for (std::size_t i = 0; i < unit.capabilities.size() && i < 4; ++i) chips.push_back(spaced(unit.capabilities[i]));
    }
    // The crew text, actions, capability and chips belong to this pass of the loop and can be
    // moved into the row. The unit itself is a const reference into the state, so its fields are
    // left as they are.
    rows.push_back(jsonObject(
        "unitId", unit.id, "callsign", unit.id, "service", unit.service, "status", unit.status, "line",
        unit.type + " • " + unit.status.str(), "crew", std::move(crew), "breakDue", unit.breakDue, "shift",
        "shift " + units::clockHM(unit.shiftStart) + "–" + units::clockHM(unit.shiftEnd), "dispatch",
        jsonObject("label", "DISPATCH", "enabled", canDispatch), "actions", std::move(actions), "capability",
        std::move(capability), "chips", std::move(chips)));
  }
  // Both arms are wrapped in Json because a conditional expression needs one common type.
  return jsonObject("incidentId", incident ? Json(incident->id) : Json(nullptr), "rows", std::move(rows));
}

Json hospitals(World& world) {
  Json cards = Json::array();
  for (const auto& h : world.state.hospitals) {
    std::string capabilities;
    // The separator goes in front of every entry but the first, so two entries give "A • B" and an
    // empty list gives an empty text.
    for (std::size_t i = 0; i < h.capabilities.size(); ++i) capabilities += (i ? " • " : "") + h.capabilities[i];
    // numberText drops a needless fraction: a delay of 10 reads "10 min baseline" and 9.5 reads
    // "9.5 min baseline".
    cards.push_back({{"hospitalId", h.id},
                     {"name", h.name},
                     {"status", h.status},
                     {"capabilities", capabilities},
                     {"pressure", "Handover pressure: " + units::numberText(h.handoverDelay) + " min baseline"}});
  }
  return {{"cards", cards}};
}

Json destination(World& world) {
  const Incident* incident = selectedIncident(world);
  return {{"text", incident ? destinationOptions(world, *incident) : ""}};
}

// An empty label with no chips means no incident is selected. An incident without recommendations
// looks different: it keeps the label and gets the single STANDARD RESPONSE chip.
Json capability(World& world) {
  const Incident* incident = selectedIncident(world);
  if (!incident) return {{"label", ""}, {"chips", Json::array()}};
  std::vector<std::string> recommended = recommendedCapabilitiesV16(world, *incident);
  Json chips = Json::array();
  if (recommended.empty()) chips.push_back({{"text", "STANDARD RESPONSE"}, {"state", "available"}});
  for (const auto& code : recommended) {
    // Each code is judged by itself, so one unit holding two recommended codes covers both.
    bool covered = false;
    for (const auto& unit : world.state.units) {
      const OpenEnum<UnitStatus>& st = unit.status;
      // Units on their way or at a scene count as well as free ones. Their incidentId is not
      // compared, so a unit mobile to another incident still covers the code.
      bool working = st == UnitStatus::Available || st == UnitStatus::Mobilising || st == UnitStatus::Mobile ||
                     st == UnitStatus::OnScene;
      if (working && unit.service == incident->service && units::contains(unit.capabilities, code)) covered = true;
    }
    chips.push_back({{"text", spaced(code)}, {"state", covered ? "available" : "shortfall"}});
  }
  return {{"label", "RESOURCE CAPABILITY:"}, {"chips", chips}};
}

Json cover(World& world) {
  Json rows = Json::array();
  const Json& zones = world.catalogue().dataset("coverZones");
  // When the dataset is not a list the panel keeps its title and has no rows.
  if (zones.is_array()) {
    for (const auto& zone : zones) {
      CoverStatus status = coverStatus(world.state, zone);
      // Only a count of 1 takes the singular: "1 available/relocating ambulance resource", but "0
      // available/relocating ambulance resources".
      std::string text = std::to_string(status.count) + " available/relocating ambulance resource" +
                         (status.count == 1 ? "" : "s") + " within " +
                         units::numberText(getNumber(zone, "radiusKm")) + " km";
      rows.push_back({{"zoneId", getString(zone, "id")},
                      {"name", getString(zone, "name")},
                      {"level", status.level},
                      {"count", status.count},
                      {"text", text}});
    }
  }
  return {{"title", "AREA COVER"}, {"rows", rows}};
}

Json standby(World& world) {
  const GameState& s = world.state;
  const Unit* unit = s.selectedStandbyUnitId ? findUnit(s, *s.selectedStandbyUnitId) : nullptr;
  // This covers both no selection and a selected id that matches no unit. The closed panel carries
  // "open" alone, so a reader must check it before the other fields.
  if (!unit) return {{"open", false}};
  Json points = Json::array();
  const Json& list = world.catalogue().dataset("standbyPoints");
  if (list.is_array()) {
    for (const auto& point : list) {
      // Measured from where the unit is now, not from its home station, and in Normal mode.
      // minutesUp then rounds up, so 4.2 minutes shows as 5.
      double minutes = units::estimateRoute(world, unit->lat, unit->lon, getNumber(point, "lat"),
                                            getNumber(point, "lon"), RouteMode::Normal)
                           .minutes;
      points.push_back({{"standbyId", getString(point, "id")},
                        {"name", getString(point, "name")},
                        {"estimate", "Estimated relocation " + units::minutesUp(minutes) + " min"}});
    }
  }
  return {{"open", true},
          {"title", "RELOCATE / STANDBY"},
          {"unitId", unit->id},
          {"unitLine", unit->id + " • " + unit->type + " • " + unit->crew},
          {"points", points},
          {"close", "×"}};
}

// The supervisor's view of the selected call, with the nearest free unit it
// suggests (the CAD subsystem words it).
Json supervisorPanel(World& world) {
  const Incident* incident =
      world.state.selectedIncidentId ? findIncident(world.state, *world.state.selectedIncidentId) : nullptr;
  bool shared = world.state.multiplayerRole == MultiplayerRole::Guest;
  std::optional<NearestResource> nearest;
  // A guest gets no suggestion, and the nearest unit is not looked up for one. supervisorView is
  // called in every case, with a null incident or an empty suggestion if need be.
  if (incident && !shared && supervisorSuggests(world.state)) {
    // If no unit is found, nearest stays empty. Only the id and the minutes of the route are
    // passed on.
    if (auto unit = nearestAvailableUnit(world, *incident)) nearest = NearestResource{unit->unitId, unit->route.minutes};
  }
  return supervisorView(world.state, incident, shared, nearest);
}

}  // namespace

// Pairs each panel name with the function that builds it; a new panel needs an entry here and a
// builder taking World& and returning Json. The list is built on the first call and lives until
// the program ends, so the reference stays valid.
const std::vector<PanelEntry>& unitPanels() {
  static const std::vector<PanelEntry> entries{
      {"resources", resources}, {"hospitals", hospitals}, {"destination", destination},
      {"capability", capability}, {"cover", cover},       {"standby", standby},
      {"supervisor", supervisorPanel},
  };
  return entries;
}

}  // namespace korvane
