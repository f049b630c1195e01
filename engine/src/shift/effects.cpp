// The texts of effect kinds and panel names, and which panels a repaint
// makes stale.
#include "korvane/effects.h"

#include <array>

namespace korvane {
namespace {

// Turns effect kinds and panels into their texts, reads a panel name back, and widens one
// repainted panel to the set that becomes stale. Both tables are indexed by the enumerator's
// value, so their order must follow the enums. Reading a name back scans the same table, which
// keeps the two directions in step. This table's size comes from DurationTableRequest, which
// therefore has to stay the last kind.
constexpr std::array<std::string_view, static_cast<std::size_t>(EffectKind::DurationTableRequest) + 1> EFFECT_KINDS{
    "banner",       "error",       "audio",  "screen",   "timer",      "repaint",
    "map",          "mapSettings", "presentation", "buttonLabel", "status", "download",
    "storySaved",   "remoteAction", "routeRequest", "geocodeRequest", "durationTableRequest",
};

// Too many names fail to compile, but too few leave empty texts at the end.
constexpr std::array<std::string_view, PANEL_COUNT> PANEL_NAMES{
    "topbar",         "queue",        "call",           "cad",           "supervisor",     "linkedCad",
    "history",        "serviceCad",   "timeline",       "network",       "engineStatus",   "resources",
    "capability",     "destination",  "hospitals",      "cover",         "standby",        "radio",
    "alerts",         "custody",      "commandDrawer",  "majorIncident", "map",            "mapSettings",
    "tutorial",       "staff",        "staffProfile",   "staffingPreview", "storySlots",   "scenarios",
    "briefing",       "signOn",       "report",         "recoveryPrompt", "settings",      "gateway",
    "sessionPlanner", "liveSession",  "creator",        "creatorCommunity", "clocks",      "all",
};

PanelSet setOf(std::initializer_list<Panel> panels) {
  PanelSet set;
  for (Panel p : panels) set.set(static_cast<std::size_t>(p));
  return set;
}

// What the game screen shows, with the panels a page draws beside it: the
// top bar, the live map, the tutorial card, the staff panel and its
// profile dialog, and the save slots the menu returns to.
PanelSet gameScreen() {
  // Built on the first call, then copied out. Panels left out here, such as MapSettings or
  // Scenarios, are not made stale by Panel::All and need a repaint of their own.
  static const PanelSet set = setOf({
      Panel::Topbar,    Panel::Queue,       Panel::Call,         Panel::Cad,          Panel::Supervisor,
      Panel::LinkedCad, Panel::History,     Panel::ServiceCad,   Panel::Timeline,     Panel::Network,
      Panel::EngineStatus, Panel::Resources, Panel::Capability,  Panel::Destination,  Panel::Hospitals,
      Panel::Cover,     Panel::Standby,     Panel::Radio,        Panel::Alerts,       Panel::Custody,
      Panel::CommandDrawer, Panel::MajorIncident, Panel::Map,    Panel::Tutorial,     Panel::Staff,
      Panel::StaffProfile, Panel::StorySlots,
  });
  return set;
}

}  // namespace

std::string_view effectKindName(EffectKind kind) { return EFFECT_KINDS[static_cast<std::size_t>(kind)]; }

std::string_view panelName(Panel panel) { return PANEL_NAMES[static_cast<std::size_t>(panel)]; }

// The match is exact, case included. "clocks" and "all" are found too, so watchPanels turns those
// away itself.
std::optional<Panel> panelFromName(std::string_view name) {
  for (std::size_t i = 0; i < PANEL_NAMES.size(); ++i) {
    if (PANEL_NAMES[i] == name) return static_cast<Panel>(i);
  }
  return std::nullopt;
}

PanelSet panelsStaleAfter(Panel panel) {
  switch (panel) {
    case Panel::All:
      return gameScreen();
    // Clocks never marks its own bit, only the top bar's.
    case Panel::Clocks:
      return setOf({Panel::Topbar});
    case Panel::Resources:
      return setOf({Panel::Resources, Panel::Capability});
    // The widening is one way: Cad marks Capability, but Capability alone falls to the default and
    // marks just itself.
    case Panel::Cad:
      return setOf({Panel::Cad, Panel::Capability, Panel::Destination});
    case Panel::Staff:
      return setOf({Panel::Staff, Panel::StaffProfile});
    default:
      return setOf({panel});
  }
}

}  // namespace korvane
