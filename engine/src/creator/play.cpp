// Playing a creator project: the shift's configuration and briefing, the
// custom units, creator incidents and the scripted triggers.
#include <algorithm>
#include <cmath>

#include "creator/creator_support.h"
#include "korvane/calls.h"
#include "korvane/creator.h"
#include "korvane/dispatch.h"
#include "korvane/services.h"
#include "korvane/session.h"

namespace korvane {

using creator::findById;
using creator::list;

namespace {

// True when the current scenario is "creator" and a project object is loaded. Both parts matter,
// because creatorCustomUnits and creatorSpawnTemplate test the project alone, while the shift
// start, the delayed first incident and the trigger updates go through this check.
bool creatorShift(const GameState& s) {
  return s.scenario && *s.scenario == "creator" && s.creatorProject.is_object();
}

// A service other than POLICE or FIRE gets 1.15, which covers AMBULANCE, the value
// creatorBaseService falls back to.
double unitSpeed(const std::string& service) {
  if (service == "POLICE") return 1.3;
  if (service == "FIRE") return 1.0;
  return 1.15;
}

}  // namespace

// Fills the state from the project and returns the text for the briefing. It adds no units and
// arms no triggers; creatorShiftStarted does that, and it relies on the scenario and project set
// here.
CreatorBriefing creatorPlay(World& world, const Json& project) {
  GameState& s = world.state;
  s.creatorProject = project;
  s.mode = "scenario";
  s.scenario = "creator";
  s.trainingMode = false;
  s.profile = Profile{"Creator Controller", "CREATOR", "Session Operator", Json::object()};
  std::vector<std::string> services;
  for (const auto& service : list(project, "services")) {
    std::string base = creatorBaseService(project, getString(service, "id"));
    // Several custom services can share one base service, so each base is enabled once. Two
    // police-based services and one fire-based service give {"POLICE", "FIRE"}, in project order.
    if (std::find(services.begin(), services.end(), base) == services.end()) services.push_back(base);
  }
  if (services.empty()) services.push_back("AMBULANCE");
  s.enabledServices = services;
  s.demand = "Normal";
  s.shiftLength = 20;
  s.difficulty = "Standard";
  std::string name = getString(project, "name");
  std::string author = getString(project, "author");
  return {"Creator Project — " + name,
          "Player-created operation by " + author + ". " + std::to_string(list(project, "resources").size()) +
              " custom resources, " + std::to_string(list(project, "incidents").size()) + " incident templates and " +
              std::to_string(list(project, "triggers").size()) + " triggers loaded."};
}

void creatorShiftStarted(World& world) {
  GameState& s = world.state;
  // Cleared before the creator check, so a flag left by an earlier shift cannot stop
  // creatorCustomUnits from adding units in this one.
  s.creatorCustomUnitsAdded = false;
  if (!creatorShift(s)) return;
  Json runtime = Json::array();
  for (const auto& trigger : list(s.creatorProject, "triggers")) {
    if (!trigger.is_object()) continue;
    Json copy = trigger;
    // The fired flag is set on a copy. updateCreatorTriggers marks these copies, so the project's
    // own triggers stay as they were and each shift starts with all of them unfired.
    copy["fired"] = false;
    runtime.push_back(std::move(copy));
  }
  s.creatorTriggerRuntime = std::move(runtime);
  creatorCustomUnits(world);
  // The callback captures nothing and works from the World it is handed, so it sees the state at
  // the time it runs rather than at shift start.
  world.after(CREATOR_FIRST_INCIDENT_DELAY_MS, [](World& w) {
    // The shift may have ended, or another begun, in the meantime.
    if (!w.state.running || !creatorShift(w.state)) return;
    const Json& templates = list(w.state.creatorProject, "incidents");
    if (!templates.empty()) {
      // The template is copied out of the project before spawning, so the spawn does not read from
      // state it is changing. With no templates the shift simply starts without a first incident.
      Json first = templates.front();
      creatorSpawnTemplate(w, first);
    }
  });
  creator::repaint(world, {Panel::Resources});
}

// Turns the project's resources into units, at most once per shift: the flag set at the end makes
// a second call return at once.
void creatorCustomUnits(World& world) {
  GameState& s = world.state;
  if (s.creatorCustomUnitsAdded || !s.creatorProject.is_object()) return;
  const Json& project = s.creatorProject;
  const Json& stations = list(project, "stations");
  for (const auto& resource : list(project, "resources")) {
    std::string callsign = getString(resource, "callsign");
    // The callsign becomes the unit's id, so a resource without one is skipped, and so is one
    // whose callsign findUnit already knows.
    if (callsign.empty() || findUnit(s, callsign)) continue;
    std::string serviceId = getString(resource, "serviceId");
    const Json* service = findById(list(project, "services"), serviceId);
    Unit unit;
    unit.id = callsign;
    unit.service = OpenEnum<Service>::fromText(creatorBaseService(project, serviceId));
    unit.type = getString(resource, "unitType");
    const Json* qualifications = member(resource, "qualifications");
    const Json* capabilities = member(resource, "capabilities");
    unit.qualifications = qualifications ? creator::stringList(*qualifications) : std::vector<std::string>{};
    unit.capabilities = capabilities ? creator::stringList(*capabilities) : std::vector<std::string>{};
    // The crew text is made from the qualifications, for example "Paramedic / Driver" for two of
    // them, or from the unit type when there are none.
    unit.crew = unit.qualifications.empty() ? unit.type : creator::joined(unit.qualifications, " / ");
    unit.creatorServiceId = serviceId;
    std::string serviceName = service ? getString(*service, "name") : "";
    unit.creatorServiceName = serviceName.empty() ? serviceId : serviceName;
    std::string home = getString(resource, "homeStationId");
    unit.home = home;
    unit.status = UnitStatus::Available;
    // A home station that exists in the project decides the position. With no home, or an id that
    // matches no station, the resource's own lat and lon are used, which is why creatorValidate
    // only warns about it.
    if (const Json* station = home.empty() ? nullptr : findById(stations, home)) {
      unit.lat = getNumber(*station, "lat");
      unit.lon = getNumber(*station, "lon");
    } else {
      unit.lat = getNumber(resource, "lat");
      unit.lon = getNumber(resource, "lon");
    }
    unit.speed = unitSpeed(unit.service.str());
    // Times count from the current simTime. A unit added at simTime 100 works until 7300 and has
    // its meal window from 1900 to 2800.
    unit.shiftStart = s.simTime;
    unit.shiftEnd = s.simTime + 7200;
    unit.mealStart = s.simTime + 1800;
    unit.mealEnd = s.simTime + 2700;
    s.units.push_back(std::move(unit));
  }
  s.creatorCustomUnitsAdded = true;
}

// Builds a ringing incident from one template, adds it to the state and returns its id, or nullopt
// without touching the state when the project or the template is not an object. An unknown service
// or priority does not stop it: they fall back to AMBULANCE and "Low".
std::optional<std::string> creatorSpawnTemplate(World& world, const Json& tpl) {
  GameState& s = world.state;
  if (!s.creatorProject.is_object() || !tpl.is_object()) return std::nullopt;
  const Json& project = s.creatorProject;
  std::string serviceId = getString(tpl, "serviceId");
  const Json* service = findById(list(project, "services"), serviceId);
  std::string type = getString(tpl, "type");
  std::string serviceName = service ? getString(*service, "name") : "";

  Incident inc;
  inc.service = OpenEnum<Service>::fromText(creatorBaseService(project, serviceId));
  // The number is used up here, so the next incident gets a new one.
  inc.id = incidentId(inc.service.text(), s.nextIncidentNumber++);
  inc.templateKey = "creator:" + getString(tpl, "id");
  inc.expectedType = type;
  inc.expectedPriority = creatorPriorityGameValue(project, getString(tpl, "priorityId"));
  inc.caller = (serviceName.empty() ? inc.service.str() : serviceName) + " caller";
  inc.patient = "Unknown";
  inc.age = "";
  inc.address = getString(tpl, "address");
  inc.lat = getNumber(tpl, "lat");
  inc.lon = getNumber(tpl, "lon");
  std::string opener = getString(tpl, "opener");
  inc.opener = opener.empty() ? "Emergency reported: " + type + "." : opener;
  std::string risks = getString(tpl, "riskNotes");
  // Empty texts are left out, so a template without risk notes gives a truth list holding just the
  // type.
  for (const auto& fact : {type, risks}) {
    if (!fact.empty()) inc.truth.push_back(fact);
  }
  inc.questions = {{"what", "Tell me exactly what has happened.", opener.empty() ? type : opener},
                   {"risk", "What risks or dangers are present?", risks.empty() ? "Caller is unsure." : risks},
                   {"people", "How many people are involved?", "Caller confirms at least one person is involved."}};
  // Several words lead to the same question: "happened" asks "what" and "many" asks "people". The
  // right-hand values must be ids from the questions list above.
  inc.freeMap = {{"what", "what"}, {"happened", "what"}, {"risk", "risk"},
                 {"danger", "risk"}, {"people", "people"}, {"many", "people"}};
  inc.createdAt = s.shiftElapsed;
  inc.status = "WAITING";
  inc.lineState = LineState::Ringing;
  inc.procedural = false;
  inc.evolutionPlan = Json::array();
  if (inc.service == Service::Police) inc.policeMeta = PoliceMeta{false, 0.3, 0.15, 0.35, "Subject"};
  if (inc.service == Service::Fire) inc.fireMeta = FireMeta{0.2, 0.25, 1};
  inc.extra["creatorServiceId"] = serviceId;
  // The name falls back to the service id, so an incident whose service is gone from the project
  // still shows where it came from.
  inc.extra["creatorServiceName"] = serviceName.empty() ? serviceId : serviceName;
  inc.extra["creatorContent"] = true;
  addWorldTimeline(world, inc, "created", "Creator incident template: " + type + ".");

  // The timeline entry and this copy of the id must come before the move below, which leaves inc
  // without usable contents.
  const std::string id = inc.id;
  s.incidents.push_back(std::move(inc));
  // Taken after push_back, since growing the list may move its elements and would break an earlier
  // reference.
  Incident& added = s.incidents.back();
  if (s.stats) {
    s.stats->callsReceived++;
    if (added.service == Service::Police) s.stats->policeCalls++;
    if (added.service == Service::Fire) s.stats->fireCalls++;
  }
  world.addLog("CREATOR INCIDENT — " + id + " • " + type);
  if (s.audioCues) world.effect(EffectKind::Audio, {{"cue", "call"}});
  creator::repaint(world, {Panel::All});
  // A public 999 call: the gateway holds it when one is active. Marked before
  // the kernel takes its copy, so the kernel sees the call as queued.
  markIncidentOrigin(world, added, "PUBLIC_999");
  syncKernel(world);
  return id;
}

// Gathers the three figures the trigger conditions compare against. Time is shiftElapsed, not
// simTime.
CreatorTriggerContext creatorTriggerContext(const GameState& state) {
  CreatorTriggerContext context;
  context.simSeconds = state.shiftElapsed;
  for (const auto& inc : state.incidents) context.openIncidents += inc.closed ? 0 : 1;
  for (const auto& unit : state.units) {
    // Each comparison adds 0 or 1. Units in FireOperations count as on scene too, so one unit in
    // each of the two statuses gives 2.
    context.unitsOnScene += unit.status == UnitStatus::OnScene || unit.status == UnitStatus::FireOperations;
  }
  return context;
}

// A missing or empty value reads as 0, so TIME_ELAPSED is then met at once. Text such as "ten"
// reads as NaN and the trigger stays unmet, as it does for an unknown condition type.
bool creatorTriggerMet(const Json& trigger, const CreatorTriggerContext& context) {
  double value = creatorNumber(member(trigger, "conditionValue"));
  if (!std::isfinite(value)) return false;
  std::string condition = getString(trigger, "conditionType");
  if (condition == "TIME_ELAPSED") return context.simSeconds >= value;
  if (condition == "OPEN_INCIDENTS_AT_LEAST") return context.openIncidents >= value;
  if (condition == "UNITS_ON_SCENE_AT_LEAST") return context.unitsOnScene >= value;
  return false;
}

void updateCreatorTriggers(World& world) {
  GameState& s = world.state;
  if (!creatorShift(s) || !s.creatorTriggerRuntime.is_array()) return;
  // Taken once for the whole pass. An incident spawned by one trigger does not count for the later
  // ones until the next call, so OPEN_INCIDENTS_AT_LEAST 1 cannot be met by a spawn in the same
  // pass.
  const CreatorTriggerContext context = creatorTriggerContext(s);
  for (std::size_t i = 0; i < s.creatorTriggerRuntime.size(); ++i) {
    Json& trigger = s.creatorTriggerRuntime[i];
    if (!trigger.is_object() || getBool(trigger, "fired") || !creatorTriggerMet(trigger, context)) continue;
    // Marked before the action runs, so a trigger fires once per shift even when its template
    // cannot be found and nothing is spawned. The log line at the end is written in that case too.
    trigger["fired"] = true;
    // Copied out: spawning may not touch the runtime list, but the trigger's
    // fields are read after it.
    const std::string name = getString(trigger, "name");
    const std::string action = getString(trigger, "actionType");
    const std::string templateId = getString(trigger, "incidentTemplateId");
    const std::string message = getString(trigger, "message");
    if (action == "SPAWN_INCIDENT") {
      if (const Json* tpl = findById(list(s.creatorProject, "incidents"), templateId)) {
        Json copy = *tpl;
        creatorSpawnTemplate(world, copy);
      }
    } else if (action == "CONTROL_MESSAGE") {
      addSystemAlert(world, "CREATOR TRIGGER", name, message.empty() ? "Creator trigger fired." : message, "normal");
    }
    world.addLog("CREATOR TRIGGER FIRED — " + name);
  }
}

}  // namespace korvane
