// How subsystems contribute operations and panels. Each subsystem lists its
// own in its folder (calls/, session/, persist/, ...); the operation table and
// the panel table are the concatenation of those lists.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvane/core.h"
#include "ops/args.h"

namespace korvane {

// What preparing an operation gives: a refusal text, or the change to apply.
// Preparation reads the arguments and checks the world; it never changes it.
struct Prepared {
  std::string error;
  std::function<Json(World&)> apply;

  static Prepared refuse(std::string text) { return {std::move(text), nullptr}; }
  static Prepared accept(std::function<Json(World&)> apply) { return {"", std::move(apply)}; }
};

struct OperationEntry {
  const char* name;
  Prepared (*prepare)(World&, Args&);
};

struct PanelEntry {
  const char* name;
  Json (*build)(World&);
};

// Per-subsystem lists, defined in each subsystem's *_ops.cpp / panels.
const std::vector<OperationEntry>& coreOperations();
const std::vector<OperationEntry>& callOperations();
const std::vector<OperationEntry>& cadOperations();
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

const std::vector<PanelEntry>& corePanels();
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

}  // namespace korvane
