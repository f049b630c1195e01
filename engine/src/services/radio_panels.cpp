// Panel view models of radio traffic and system alerts: the radio panel with
// its talkgroup filter and the alerts drawer. Each carries its counter of open
// entries, which the top bar shows as well.
#include <algorithm>
#include <utility>

#include "json/object_builder.h"
#include "korvane/services.h"
#include "ops/registry.h"

namespace korvane {
namespace {

// The op must be a name from the radioOperations table, and the keys of args must be the argument
// names that operation reads.
Json button(const std::string& label, const char* op, Json args) {
  return jsonObject("label", label, "op", op, "args", std::move(args));
}

Json filterOptions() {
  Json options = Json::array();
  // The choice that turns the filter off comes first, ahead of the real talkgroups in the order of
  // their list.
  options.push_back(jsonObject("value", ALL_TALKGROUPS, "label", "ALL TALKGROUPS"));
  for (const auto& talkgroup : TALKGROUPS) options.push_back(jsonObject("value", talkgroup, "label", talkgroup));
  return options;
}

Json radioCard(const RadioMessage& m) {
  std::string head = m.unitId;
  if (m.incidentId) head += " • " + *m.incidentId;
  Json buttons = Json::array();
  // Room is made for the ACK button plus one per action, so a message with two actions fills three
  // places without the array growing.
  buttons.get_ref<Json::array_t&>().reserve(1 + m.actions.size());
  buttons.push_back(button("ACK", "ackRadio", jsonObject("radioId", m.id)));
  for (const auto& a : m.actions) {
    buttons.push_back(button(a.label, "radioAction", jsonObject("radioId", m.id, "action", a.action)));
  }
  // Unread is fixed at true because radio() skips acknowledged messages before it builds a card.
  return jsonObject("id", m.id, "unread", true, "urgent", m.type == "urgent", "missed", m.missed, "head",
                    std::move(head), "sender", m.unitId, "incidentId",
                    m.incidentId ? Json(*m.incidentId) : Json(nullptr), "channel", m.channel, "text", m.text, "buttons",
                    std::move(buttons));
}

Json radio(World& world) {
  const GameState& s = world.state;
  const std::string& filter = s.radioChannel;
  Json queue = Json::array();
  // New messages are added at the end of the list, so walking it backwards puts the newest card
  // first.
  for (auto it = s.radioMessages.rbegin(); it != s.radioMessages.rend(); ++it) {
    if (it->ack) continue;
    if (filter != ALL_TALKGROUPS && it->channel != filter) continue;
    queue.push_back(radioCard(*it));
  }
  // The count ignores the talkgroup filter: with three open messages, one of them on POL-OPS, that
  // filter shows one card while radioCount stays 3.
  return jsonObject("title", "RADIO TRAFFIC", "radioCount", openRadioCount(s), "radioChannelFilter",
                    jsonObject("value", filter, "op", "setRadioChannel", "arg", "channel", "options", filterOptions()),
                    "radioQueue", std::move(queue));
}

Json alerts(World& world) {
  const GameState& s = world.state;
  Json list = Json::array();
  // The limit applies to the cards built, not the alerts looked at, so acknowledged ones skipped
  // below do not use up places.
  for (auto it = s.systemAlerts.rbegin(); it != s.systemAlerts.rend() && list.size() < ALERTS_SHOWN; ++it) {
    if (it->ack) continue;
    list.push_back({{"id", it->id},
                    {"urgent", it->level == "urgent"},
                    {"missed", it->missed},
                    {"heading", it->source + " — " + it->title},
                    {"message", it->message},
                    {"button", button("ACKNOWLEDGE", "ackAlert", {{"alertId", it->id}})}});
  }
  // The count comes from openAlertCount and not from the list, whose length stops at ALERTS_SHOWN.
  int open = openAlertCount(s);
  return {{"hasAlerts", open > 0}, {"alertCount", open}, {"alertsList", std::move(list)}};
}

}  // namespace

const std::vector<PanelEntry>& radioPanels() {
  static const std::vector<PanelEntry> entries{{"radio", radio}, {"alerts", alerts}};
  return entries;
}

}  // namespace korvane
