// System messages of the alerts drawer: raising, acknowledgement and misses.
#include "korvane/services.h"

namespace korvane {
namespace {

// Keeps the list of system alerts in the game state and repaints the drawer when it changes. An
// alert starts open, and from there ackAlert and the timed check in updateUnackedAlerts set two
// separate flags. Alerts whose meta kind is "hospital" also count in the shift statistics, when
// there are any.
void repaintAlerts(World& world) { world.repaint({Panel::Alerts}); }

bool hospitalAlert(const SystemAlert& alert) { return getString(alert.meta, "kind") == "hospital"; }

}  // namespace

SystemAlert addSystemAlert(World& world, std::string_view source, std::string_view title, std::string_view message,
                           std::string_view level, Json meta) {
  GameState& s = world.state;
  SystemAlert a;
  a.id = s.nextAlertId++;
  a.source = std::string(source);
  a.title = std::string(title);
  a.message = std::string(message);
  a.level = std::string(level);
  a.createdAt = s.shiftElapsed;
  // Anything but an object becomes an empty one, so hospitalAlert has an object to look in.
  a.meta = meta.is_object() ? std::move(meta) : Json::object();
  s.systemAlerts.push_back(a);
  repaintAlerts(world);
  if (s.audioCues) world.effect(EffectKind::Audio, {{"cue", a.level == "urgent" ? "alert" : "normal"}});
  return a;
}

SystemAlert* findSystemAlert(GameState& state, int id) {
  for (auto& a : state.systemAlerts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

int openAlertCount(const GameState& state) {
  int count = 0;
  for (const auto& a : state.systemAlerts) count += a.ack ? 0 : 1;
  return count;
}

bool ackAlert(World& world, int alertId) {
  GameState& s = world.state;
  SystemAlert* a = findSystemAlert(s, alertId);
  // A missed alert can still be acknowledged, and a hospital call then counts in both statistics.
  if (!a || a->ack) return false;
  a->ack = true;
  if (hospitalAlert(*a) && s.stats) s.stats->hospitalCallsAcked++;
  world.addLog("MESSAGE ACKNOWLEDGED — " + a->source);
  repaintAlerts(world);
  return true;
}

void updateUnackedAlerts(World& world) {
  GameState& s = world.state;
  bool changed = false;
  for (auto& a : s.systemAlerts) {
    // The missed flag makes each alert count and log once. The limit itself is not yet a miss; the
    // age must exceed it.
    if (a.ack || a.missed || !(s.shiftElapsed - a.createdAt > ALERT_MISS_SECONDS)) continue;
    a.missed = true;
    if (hospitalAlert(a) && s.stats) s.stats->hospitalCallsMissed++;
    world.addLog("UNACKNOWLEDGED MESSAGE — " + a.source);
    changed = true;
  }
  if (changed) repaintAlerts(world);
}

}  // namespace korvane
