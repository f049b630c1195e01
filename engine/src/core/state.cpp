#include "korvane/core.h"

namespace korvane {

const std::vector<std::string> SERVICES{"AMBULANCE", "POLICE", "FIRE"};
const std::vector<int> SPEEDS{0, 1, 2, 4, 8};
const std::vector<std::string> DIFFICULTIES{"Assisted", "Standard", "Professional", "Custom"};
const std::vector<std::string> DEMANDS{"Quiet", "Normal", "Busy", "Extreme"};

Stats defaultStats() { return Stats{}; }

namespace {

template <typename T>
Json optionalJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json toJson(const Stats& s) {
  Json j = {
      {"callsReceived", s.callsReceived}, {"callsAnswered", s.callsAnswered},
      {"callsAbandoned", s.callsAbandoned}, {"cadUpdates", s.cadUpdates},
      {"correctPriority", s.correctPriority}, {"incorrectPriority", s.incorrectPriority},
      {"unitsDispatched", s.unitsDispatched}, {"incidentsClosed", s.incidentsClosed},
      {"questionsAsked", s.questionsAsked}, {"duplicatesLinked", s.duplicatesLinked},
      {"callbacks", s.callbacks}, {"hospitalDiverts", s.hospitalDiverts},
      {"remoteHandled", s.remoteHandled}, {"breaksTaken", s.breaksTaken},
      {"breaksDelayed", s.breaksDelayed}, {"specialistDenied", s.specialistDenied},
      {"relocations", s.relocations}, {"hospitalCallsAcked", s.hospitalCallsAcked},
      {"hospitalCallsMissed", s.hospitalCallsMissed}, {"policeCalls", s.policeCalls},
      {"fireCalls", s.fireCalls}, {"radioAcked", s.radioAcked}, {"radioMissed", s.radioMissed},
      {"arrests", s.arrests}, {"custodyBookings", s.custodyBookings},
      {"linkedIncidents", s.linkedIncidents}, {"backupRequestsHandled", s.backupRequestsHandled},
      {"multiAgencyEvents", s.multiAgencyEvents}, {"aiCallsHandled", s.aiCallsHandled},
      {"aiDispatches", s.aiDispatches}, {"aiStaffMistakes", s.aiStaffMistakes},
      {"staffBreaks", s.staffBreaks}, {"staffReassignments", s.staffReassignments},
  };
  if (s.redials) j["redials"] = *s.redials;
  return j;
}

Json toJson(const GameState& s) {
  Json j;
  j["mode"] = s.mode;
  j["saveSlot"] = s.saveSlot;
  if (s.profile) {
    Json profile = {{"name", s.profile->name}, {"callsign", s.profile->callsign}, {"rank", s.profile->rank}};
    for (auto it = s.profile->extra.begin(); it != s.profile->extra.end(); ++it) profile[it.key()] = it.value();
    j["profile"] = profile;
  } else {
    j["profile"] = nullptr;
  }
  j["difficulty"] = s.difficulty;
  j["demand"] = s.demand;
  j["shiftLength"] = s.shiftLength;
  j["chapter"] = s.chapter;
  j["scenario"] = optionalJson(s.scenario);
  j["speed"] = s.speed;
  j["simTime"] = s.simTime;
  j["shiftElapsed"] = s.shiftElapsed;
  j["running"] = s.running;
  j["incidents"] = Json::array();
  for (const auto& incident : s.incidents) j["incidents"].push_back(toJson(incident));
  j["units"] = Json::array();
  for (const auto& unit : s.units) j["units"].push_back(toJson(unit));
  j["hospitals"] = Json::array();
  for (const auto& hospital : s.hospitals) j["hospitals"].push_back(toJson(hospital));
  j["neighbourCentres"] = s.neighbourCentres;
  j["selectedIncidentId"] = optionalJson(s.selectedIncidentId);
  j["nextIncidentNumber"] = s.nextIncidentNumber;
  j["nextCallIn"] = s.nextCallIn;
  j["nextHospitalEvent"] = s.nextHospitalEvent;
  j["stats"] = s.stats ? toJson(*s.stats) : Json(nullptr);
  j["intelligentRouting"] = s.intelligentRouting;
  j["autoRoutingActivated"] = s.autoRoutingActivated;
  if (s.log) j["_log"] = *s.log;
  j["enabledServices"] = s.enabledServices;
  j["systemAlerts"] = Json::array();
  for (const auto& alert : s.systemAlerts) j["systemAlerts"].push_back(toJson(alert));
  j["nextAlertId"] = s.nextAlertId;
  j["selectedStandbyUnitId"] = optionalJson(s.selectedStandbyUnitId);
  j["searchMarker"] = s.searchMarker;
  const MapFilters& f = s.mapFilters;
  j["mapFilters"] = {{"unit", f.unit}, {"incident", f.incident}, {"hospital", f.hospital},
                     {"station", f.station}, {"cover", f.cover}, {"police", f.police},
                     {"fire", f.fire}, {"suspect", f.suspect}};
  j["radioMessages"] = Json::array();
  for (const auto& message : s.radioMessages) j["radioMessages"].push_back(toJson(message));
  j["nextRadioId"] = s.nextRadioId;
  j["custodySuites"] = s.custodySuites;
  j["suspects"] = s.suspects;
  j["nextMasterEvent"] = s.nextMasterEvent;
  j["radioChannel"] = s.radioChannel;
  j["commandEvents"] = s.commandEvents;
  j["trainingMode"] = s.trainingMode;
  j["trainingStep"] = s.trainingStep;
  j["workspace"] = s.workspace;
  j["audioCues"] = s.audioCues;
  j["showTips"] = s.showTips;
  j["lastAutosaveReal"] = s.lastAutosaveReal;
  const WorkstationIdentity& w = s.workstationIdentity;
  j["workstationIdentity"] = {{"operatorName", w.operatorName}, {"callsign", w.callsign},
                              {"stationId", w.stationId}, {"deskName", w.deskName}};
  if (s.worldSettings) {
    j["worldSettings"] = {{"callerComplexity", s.worldSettings->callerComplexity},
                          {"evolutionIntensity", s.worldSettings->evolutionIntensity},
                          {"massCallerPressure", s.worldSettings->massCallerPressure}};
  } else {
    j["worldSettings"] = nullptr;
  }
  j["worldEventSeq"] = s.worldEventSeq;
  j["proceduralSeedCounter"] = s.proceduralSeedCounter;
  j["controlStaff"] = s.controlStaff;
  j["preShiftStaff"] = s.preShiftStaff;
  j["staffAiTimer"] = s.staffAiTimer;
  j["staffTickAccumulator"] = s.staffTickAccumulator;
  j["nextSelfGeneratedPolice"] = s.nextSelfGeneratedPolice;
  j["creatorProject"] = s.creatorProject;
  j["creatorTriggerRuntime"] = s.creatorTriggerRuntime;
  j["creatorCustomUnitsAdded"] = s.creatorCustomUnitsAdded;
  j["sessionTemplate"] = s.sessionTemplate;
  j["sessionSelectedStationId"] = optionalJson(s.sessionSelectedStationId);
  j["multiplayerRole"] = optionalJson(s.multiplayerRole);
  j["multiplayerStationId"] = optionalJson(s.multiplayerStationId);
  j["multiplayerClientId"] = optionalJson(s.multiplayerClientId);
  j["multiplayerSessionCode"] = optionalJson(s.multiplayerSessionCode);
  j["multiplayerPlayers"] = s.multiplayerPlayers;
  j["multiplayerLobbyDefinition"] = s.multiplayerLobbyDefinition;
  j["multiplayerSnapshotRevision"] = s.multiplayerSnapshotRevision;
  j["liveManagedStationId"] = optionalJson(s.liveManagedStationId);
  j["multiplayerSnapshotSeq"] = s.multiplayerSnapshotSeq;
  j["multiplayerLastSnapshotAt"] = s.multiplayerLastSnapshotAt;
  j["multiplayerLastResyncRequest"] = s.multiplayerLastResyncRequest;
  j["multiplayerAuthorityRevision"] = s.multiplayerAuthorityRevision;
  j["dedicatedMode"] = s.dedicatedMode;
  j["dedicatedIsHolder"] = s.dedicatedIsHolder;
  j["dedicatedPlayerId"] = optionalJson(s.dedicatedPlayerId);
  j["dedicatedAuthority"] = s.dedicatedAuthority;
  if (s.hospitalAlerts) j["hospitalAlerts"] = *s.hospitalAlerts;
  if (s.majorIncident) j["majorIncident"] = *s.majorIncident;
  return j;
}

}  // namespace korvane
