// The local command path: session authority, then kernel, then the caller
// applies the command. Until a shift starts a kernel the path is open.
#include "korvane/session.h"

namespace korvane {

CommandResult submitLocalCommand(World& world, const Json& command) {
  (void)world;
  (void)command;
  CommandResult result;
  result.legacy = true;
  return result;
}

void syncKernel(World& world) { (void)world; }

void markIncidentOrigin(World& world, Incident& incident, std::string_view callSource) {
  (void)world;
  if (!incident.callSource) incident.callSource = std::string(callSource);
  incident.gatewayPending = false;
  if (!incident.routingService) incident.routingService = incident.service;
}

}  // namespace korvane
