// The page's frame: one crossing answers an operation with its effects, the
// delays it made due and the view models of the watched panels it changed,
// so a page never asks for its panels one by one.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "korvane/ops.h"
#include "korvane/panels.h"
#include "ops/text_call.h"
#include "persist/record_writer.h"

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

// Writes a view's text: the dump's JSON, with every character past ASCII
// written as its \u escape, so that the page receives (and decodes and
// parses) a text of plain ASCII, which the browser handles several times
// faster than one with a few "…" or "•" in it. Plain strings (nearly every
// text a panel shows) are copied as they are instead of going byte by byte
// through the serializer.
class ViewWriter {
 public:
  explicit ViewWriter(std::string& out)
      : out_(out),
        serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                    nlohmann::detail::error_handler_t::replace) {}

  void write(const Json& view) {
    switch (view.type()) {
      case Json::value_t::object: {
        out_ += '{';
        bool first = true;
        for (auto it = view.begin(); it != view.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          string(it.key());
          out_ += ':';
          write(it.value());
        }
        out_ += '}';
        break;
      }
      case Json::value_t::array: {
        out_ += '[';
        bool first = true;
        for (const auto& item : view) {
          if (!first) out_ += ',';
          first = false;
          write(item);
        }
        out_ += ']';
        break;
      }
      case Json::value_t::string:
        string(view.get_ref<const std::string&>());
        break;
      // Flags, null and whole numbers are written here as the dump writes
      // them: going through the serializer costs more than the value.
      case Json::value_t::boolean:
        out_ += view.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::null:
        out_ += "null";
        break;
      case Json::value_t::number_integer:
        appendInteger(out_, view.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        appendInteger(out_, view.get<std::uint64_t>());
        break;
      default:
        serializer_.dump(view, false, true, 0);  // fractions: as the dump writes them
        break;
    }
  }

 private:
  void string(const std::string& text) {
    if (isPlainJsonText(text)) {
      out_ += '"';
      out_ += text;
      out_ += '"';
      return;
    }
    scratch_.get_ref<std::string&>() = text;
    serializer_.dump(scratch_, false, true, 0);
  }

  std::string& out_;
  nlohmann::detail::serializer<Json> serializer_;
  Json scratch_ = "";
};

// `expected`: about how long the text will be (the one last handed over),
// so that it is written without growing its buffer again and again.
std::string viewText(const Json& view, std::size_t expected) {
  std::string text;
  text.reserve(expected + 256);
  ViewWriter(text).write(view);
  return text;
}

// One panel's view as a frame hands it over: the model and its text.
struct HandedView {
  std::string name;
  Json view;
  std::string text;
};

// Runs the operation and, when it was accepted and left effects, fires the
// delays then due.
Json runAndPump(Engine& engine, std::string_view op, const Json& args) {
  Json answer = engine.run(op, args);
  if (getBool(answer, "ok") && op != "pump") {
    Json* effects = nullptr;
    if (auto it = answer.find("effects"); it != answer.end() && it->is_array()) effects = &*it;
    if (effects && !effects->empty()) answer["pump"] = pumpIfDue(engine, *effects);
  }
  return answer;
}

// Builds the views of the panels handed over and clears their marks. A view
// that reads as the one last handed over is left out, so the page redraws
// nothing for a step that changed nothing it shows; a redraw hands over
// every panel it names, as the page asked for them.
std::vector<HandedView> handOver(World& world, const PanelSet& handed, bool everyOne,
                                 std::array<std::string, PANEL_COUNT>& sent) {
  std::vector<HandedView> views;
  if (handed.none()) return views;
  for (std::size_t i = 0; i < PANEL_COUNT; ++i) {
    if (!handed.test(i)) continue;
    std::string name(panelName(static_cast<Panel>(i)));
    std::string error;
    auto view = buildPanel(world, name, error);
    if (!view) continue;
    std::string text = viewText(*view, sent[i].size());
    if (!everyOne && text == sent[i]) continue;
    sent[i] = text;
    views.push_back({std::move(name), std::move(*view), std::move(text)});
  }
  world.clearDirty(handed);
  return views;
}

}  // namespace

Json Engine::frame(std::string_view op, const Json& args) {
  Json answer = runAndPump(*this, op, args);
  Json views = Json::object();
  for (auto& handed : handOver(*world_, world_->dirtyPanels() & watched_, op == "redraw", sentViews_)) {
    views[handed.name] = std::move(handed.view);
  }
  answer["views"] = std::move(views);
  return answer;
}

std::string Engine::frameText(std::string_view op, std::string_view argsJson) {
  return answerText(argsJson, [&](const Json& args) {
    Json answer = runAndPump(*this, op, args);
    auto views = handOver(*world_, world_->dirtyPanels() & watched_, op == "redraw", sentViews_);
    // The views go in as the texts already written for the comparison.
    answer.erase("views");
    std::string text = answer.dump(-1, ' ', true, Json::error_handler_t::replace);
    text.pop_back();
    std::size_t size = text.size() + 16;
    for (const auto& view : views) size += view.name.size() + view.text.size() + 4;
    text.reserve(size);
    text += text.size() > 1 ? ",\"views\":{" : "\"views\":{";
    for (std::size_t i = 0; i < views.size(); ++i) {
      if (i > 0) text += ',';
      text += Json(views[i].name).dump();
      text += ':';
      text += views[i].text;
    }
    text += "}}";
    return text;
  });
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
