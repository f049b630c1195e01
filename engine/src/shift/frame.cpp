// The page's frame: one crossing answers an operation with its effects, the
// delays it made due and the view models of the watched panels it changed,
// so a page never asks for its panels one by one.
#include <algorithm>

#include "korvane/ops.h"
#include "korvane/panels.h"
#include "ops/text_call.h"

namespace korvane {
namespace {

bool isPanelOfItsOwn(Panel panel) { return panel != Panel::Clocks && panel != Panel::All; }

// Fires the delays that are due now through the pump operation (journaled as
// a page's own pump always was); answers the clock and the next due time.
Json pumpIfDue(Engine& engine, Json& effects) {
  World& world = engine.world();
  auto next = world.nextDelayDueMs();
  if (next && *next <= world.nowMs()) {
    Json pumped = engine.run("pump", Json::object());
    if (const Json* more = member(pumped, "effects"); more && more->is_array()) {
      for (const auto& effect : *more) effects.push_back(effect);
    }
    next = world.nextDelayDueMs();
  }
  return {{"nowMs", world.nowMs()}, {"nextDueMs", next ? Json(*next) : Json(nullptr)}};
}

}  // namespace

Json Engine::frame(std::string_view op, const Json& args) {
  Json answer = run(op, args);
  if (getBool(answer, "ok") && op != "pump") {
    Json* effects = nullptr;
    if (auto it = answer.find("effects"); it != answer.end() && it->is_array()) effects = &*it;
    if (effects && !effects->empty()) answer["pump"] = pumpIfDue(*this, *effects);
  }
  const PanelSet handed = world_->dirtyPanels() & watched_;
  Json views = Json::object();
  if (handed.any()) {
    for (std::size_t i = 0; i < PANEL_COUNT; ++i) {
      if (!handed.test(i)) continue;
      const std::string name(panelName(static_cast<Panel>(i)));
      std::string error;
      if (auto view = buildPanel(*world_, name, error)) views[name] = std::move(*view);
    }
    world_->clearDirty(handed);
  }
  answer["views"] = std::move(views);
  return answer;
}

std::string Engine::frameText(std::string_view op, std::string_view argsJson) {
  return answerText(argsJson, [&](const Json& args) { return frame(op, args); });
}

std::optional<std::string> Engine::watchPanels(const Json& names) {
  if (!names.is_array()) return "Watched panels must be a list of panel names.";
  const auto& known = panelNames();
  PanelSet watched;
  for (const auto& name : names) {
    std::string text = name.is_string() ? name.get<std::string>() : name.dump();
    bool built = name.is_string() && std::find(known.begin(), known.end(), text) != known.end();
    std::optional<Panel> panel = built ? panelFromName(text) : std::nullopt;
    Panel chosen = panel.value_or(Panel::All);
    if (!built || !panel || !isPanelOfItsOwn(chosen)) return "Unknown panel: " + text + ".";
    watched.set(static_cast<std::size_t>(chosen));
  }
  watched_ = watched;
  return std::nullopt;
}

}  // namespace korvane
