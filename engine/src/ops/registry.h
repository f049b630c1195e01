// How subsystems contribute operations and panels. Each subsystem lists its
// own in its folder (calls/, session/, persist/, ...); the operation table and
// the panel table are the concatenation of those lists, made by the shift
// layer above every subsystem (shift/operation_table.cpp, shift/panels.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvane/core.h"
#include "ops/args.h"

namespace korvane {

// What checking an operation gives: a refusal, or the change to apply.
// The check reads the arguments and the live world and never changes it;
// apply cannot refuse.
struct Prepared {
  // How the page shows a refusal's text: as the operations banner (the
  // usual), not at all (checks that stop quietly), or as the session's
  // refusal (banner, and the engine status marked refused).
  enum class Shown { Banner, Nothing, Session };

  std::string error;
  std::function<Json(World&)> apply;
  Shown shown = Shown::Banner;
  // Cues that go with a refusal (an audio cue); never a change to the world.
  Json effects = Json::array();

  static Prepared refuse(std::string text) { return {std::move(text), nullptr}; }
  static Prepared refuseQuietly(std::string text) { return {std::move(text), nullptr, Shown::Nothing}; }
  static Prepared refuseAs(std::string text, Shown shown) { return {std::move(text), nullptr, shown}; }
  // The session authority's or the kernel's refusal, as the player reads it.
  static Prepared refuseBySession(const std::string& reason) {
    return {"SESSION SERVER: " + reason, nullptr, Shown::Session};
  }
  static Prepared accept(std::function<Json(World&)> apply) { return {"", std::move(apply)}; }
};

struct OperationEntry {
  const char* name;
  Prepared (*prepare)(World&, Args&);
  // Pure reads (a panel, a value, the signature) change nothing and stay
  // out of the journal; everything else accepted is journaled.
  bool changesWorld = true;
};

struct PanelEntry {
  const char* name;
  Json (*build)(World&);
};

// Per-subsystem lists, defined in each subsystem's *_ops.cpp / panels.
const std::vector<OperationEntry>& shiftOperations();
const std::vector<OperationEntry>& callOperations();
const std::vector<OperationEntry>& cadOperations();
const std::vector<OperationEntry>& linkedServiceOperations();
const std::vector<OperationEntry>& sessionOperations();
const std::vector<OperationEntry>& persistOperations();
const std::vector<OperationEntry>& routeOperations();
const std::vector<OperationEntry>& unitOperations();
const std::vector<OperationEntry>& radioOperations();
const std::vector<OperationEntry>& trainingOperations();
const std::vector<OperationEntry>& policeOperations();
const std::vector<OperationEntry>& storyOperations();
const std::vector<OperationEntry>& fireOperations();
const std::vector<OperationEntry>& ownerOperations();
const std::vector<OperationEntry>& mapOperations();
const std::vector<OperationEntry>& staffOperations();

const std::vector<PanelEntry>& shiftPanels();
const std::vector<PanelEntry>& callPanels();
const std::vector<PanelEntry>& cadPanels();
const std::vector<PanelEntry>& sessionPanels();
const std::vector<PanelEntry>& persistPanels();
const std::vector<PanelEntry>& unitPanels();
const std::vector<PanelEntry>& radioPanels();
const std::vector<PanelEntry>& trainingPanels();
const std::vector<PanelEntry>& policePanels();
const std::vector<PanelEntry>& storyPanels();
const std::vector<PanelEntry>& firePanels();
const std::vector<PanelEntry>& mapPanels();
const std::vector<PanelEntry>& staffPanels();

// Every subsystem's operations, in table order (shift/operation_table.cpp).
const std::vector<OperationEntry>& operationTable();

}  // namespace korvane
