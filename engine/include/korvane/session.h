// The session: the simulation kernel that checks and records every command
// that changes the operational picture, the local session authority with its
// stations and permissions, and the 999 gateway.
//
//   auto result = korvane::submitLocalCommand(world, {{"type", "ANSWER_CALL"}, {"incidentId", id}});
//   if (!result.ok) return;   // refused: the banner already says why, nothing changed
#pragma once

#include <memory>
#include <string>

#include "korvane/core.h"

namespace korvane {

struct CommandResult {
  bool ok = true;
  bool legacy = false;  // no kernel: accepted unchecked
  std::string error;
  Json event;
  Json response;
};

// Submits a command of the local player through the session authority and
// the kernel. Without a running kernel the command goes ahead unchecked.
// A refusal shows "SESSION SERVER: " + the error and changes nothing else.
CommandResult submitLocalCommand(World& world, const Json& command);

// Brings the kernel's copy of the world and its clock up to date (after every
// accepted command and after incidents are created outside the main step).
void syncKernel(World& world);

// Marks the origin of a newly created incident: "PUBLIC_999", "AGENCY_LINK"
// or "FIELD_UNIT", and holds a public call at the 999 gateway when one is
// active; otherwise the call is routed straight to its own service.
void markIncidentOrigin(World& world, Incident& incident, std::string_view callSource);

}  // namespace korvane
