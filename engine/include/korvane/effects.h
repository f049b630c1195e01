// What the engine tells its host: the kinds of effect in the outbox and the
// panels a repaint names. Both are enums inside the engine; their texts
// ("repaint", "queue", ...) appear only where an effect or a panel name
// crosses to the host as JSON.
//
//   world.effect(EffectKind::Audio, {{"cue", "call"}});
//   world.repaint({Panel::Queue, Panel::Call});   // {"kind":"repaint","panels":["queue","call"]}
//   panelName(Panel::LinkedCad);                  // "linkedCad"
//   panelFromName("storySlots");                  // Panel::StorySlots
//
// Every repaint also marks its panels dirty in the world; a frame
// (korvane/ops.h) hands the host the view models of the dirty panels it
// watches and clears them.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

enum class EffectKind : std::uint8_t {
  Banner,
  Error,
  Audio,
  Screen,
  Timer,
  Repaint,
  Map,
  MapSettings,
  Presentation,
  ButtonLabel,
  Status,
  Download,
  StorySaved,
  RemoteAction,
  RouteRequest,
  GeocodeRequest,
  DurationTableRequest,
};

std::string_view effectKindName(EffectKind kind);

// Every panel, drawer and dialog with a view model, then the two names a
// repaint may carry that are not panels of their own: Clocks (the top bar's
// clocks, redrawn every step) and All (everything the game screen shows).
enum class Panel : std::uint8_t {
  Topbar,
  Queue,
  Call,
  Cad,
  Supervisor,
  LinkedCad,
  History,
  ServiceCad,
  Timeline,
  Network,
  EngineStatus,
  Resources,
  Capability,
  Destination,
  Hospitals,
  Cover,
  Standby,
  Radio,
  Alerts,
  Custody,
  CommandDrawer,
  MajorIncident,
  Map,
  MapSettings,
  Tutorial,
  Staff,
  StaffProfile,
  StaffingPreview,
  StorySlots,
  Scenarios,
  Briefing,
  SignOn,
  Report,
  RecoveryPrompt,
  Settings,
  Gateway,
  SessionPlanner,
  LiveSession,
  Creator,
  CreatorCommunity,
  Clocks,
  All,
};

inline constexpr std::size_t PANEL_COUNT = static_cast<std::size_t>(Panel::All) + 1;
using PanelSet = std::bitset<PANEL_COUNT>;

std::string_view panelName(Panel panel);
std::optional<Panel> panelFromName(std::string_view name);

// The panels whose view models a repaint of `panel` makes stale: the panel
// itself and those drawn with it (the capability strip follows the roster
// and the selection, the staff profile its colleague, the top bar the
// clocks); All stands for the game screen's panels.
PanelSet panelsStaleAfter(Panel panel);

}  // namespace korvane
