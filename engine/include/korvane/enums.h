// The closed vocabularies of the state records: services, unit and hospital
// statuses, call line states, the shared-shift role, station roles and the
// session's command types. In code they are enums; at the JSON edge they are
// the game's own texts, written and read only through toText() and parseX().
//
//   korvane::toText(korvane::UnitStatus::OnScene);        // "ON SCENE"
//   korvane::parseService("POLICE");                      // Service::Police
//   korvane::parseService("MULTI");                       // nullopt
//
// A record field that may hold a text outside its set (a unit of an older
// save, a specialist of the catalogue, a service left empty) is an
// OpenEnum<E>: the known value, or the other text kept as it was read, so
// that writing the record back gives the same bytes.
//
//   korvane::OpenEnum<korvane::Service> s = korvane::Service::Fire;
//   s == korvane::Service::Fire;                          // true
//   korvane::OpenEnum<korvane::Service>::fromText("");    // empty, no value
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvane/json.h"

namespace korvane {

// The three emergency services, in the game's order.
enum class Service { Ambulance, Police, Fire };

// A unit's status, the text its panel, the map and the log show.
enum class UnitStatus {
  NotStarted,
  Available,
  Mobilising,
  Mobile,
  OnScene,
  Conveying,
  AtHospital,
  Clearing,
  FireOperations,
  Pursuit,
  PrisonerTransport,
  Booking,
  Relocating,
  MealBreak,
  OffDuty,
};

// A hospital's status.
enum class HospitalStatus { Open, Divert, Closed };

// The caller's line on a call.
enum class LineState { Ringing, Connected, Disconnected };

// This client's role in a shared shift: a workstation of the session
// authority (the field is absent outside one).
enum class MultiplayerRole { Guest };

// The roles a station of a session definition can hold.
enum class StationRole {
  Gateway,
  CallHandling,
  Dispatch,
  Supervisor,
  MajorIncident,
  Intelligence,
  HospitalLiaison,
};

// The commands the simulation kernel checks and records.
enum class CommandType { AnswerCall, UpdateCad, CloseIncident, DispatchUnit, AckRadio, DeclareMajor };

namespace enum_texts {

// The texts of each enum, in the order of its values.
template <class E>
struct Table;

template <>
struct Table<Service> {
  static constexpr std::array<std::string_view, 3> texts{"AMBULANCE", "POLICE", "FIRE"};
};
template <>
struct Table<UnitStatus> {
  static constexpr std::array<std::string_view, 15> texts{
      "NOT STARTED", "AVAILABLE", "MOBILISING", "MOBILE",  "ON SCENE",   "CONVEYING",  "AT HOSPITAL", "CLEARING",
      "FIRE OPERATIONS", "PURSUIT", "PRISONER TRANSPORT", "BOOKING", "RELOCATING", "MEAL BREAK", "OFF DUTY"};
};
template <>
struct Table<HospitalStatus> {
  static constexpr std::array<std::string_view, 3> texts{"OPEN", "DIVERT", "CLOSED"};
};
template <>
struct Table<LineState> {
  static constexpr std::array<std::string_view, 3> texts{"RINGING", "CONNECTED", "DISCONNECTED"};
};
template <>
struct Table<MultiplayerRole> {
  static constexpr std::array<std::string_view, 1> texts{"GUEST"};
};
template <>
struct Table<StationRole> {
  static constexpr std::array<std::string_view, 7> texts{
      "GATEWAY", "CALL_HANDLING", "DISPATCH", "SUPERVISOR", "MAJOR_INCIDENT", "INTELLIGENCE", "HOSPITAL_LIAISON"};
};
template <>
struct Table<CommandType> {
  static constexpr std::array<std::string_view, 6> texts{"ANSWER_CALL",   "UPDATE_CAD", "CLOSE_INCIDENT",
                                                         "DISPATCH_UNIT", "ACK_RADIO",  "DECLARE_MAJOR"};
};

template <class E>
constexpr std::string_view text(E value) {
  return Table<E>::texts[static_cast<std::size_t>(value)];
}

template <class E>
constexpr std::optional<E> parse(std::string_view text) {
  const auto& texts = Table<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace enum_texts

constexpr std::string_view toText(Service v) { return enum_texts::text(v); }
constexpr std::string_view toText(UnitStatus v) { return enum_texts::text(v); }
constexpr std::string_view toText(HospitalStatus v) { return enum_texts::text(v); }
constexpr std::string_view toText(LineState v) { return enum_texts::text(v); }
constexpr std::string_view toText(MultiplayerRole v) { return enum_texts::text(v); }
constexpr std::string_view toText(StationRole v) { return enum_texts::text(v); }
constexpr std::string_view toText(CommandType v) { return enum_texts::text(v); }

// Exact, case-sensitive matches of the texts above; nullopt for any other text.
constexpr std::optional<Service> parseService(std::string_view t) { return enum_texts::parse<Service>(t); }
constexpr std::optional<UnitStatus> parseUnitStatus(std::string_view t) { return enum_texts::parse<UnitStatus>(t); }
constexpr std::optional<HospitalStatus> parseHospitalStatus(std::string_view t) {
  return enum_texts::parse<HospitalStatus>(t);
}
constexpr std::optional<LineState> parseLineState(std::string_view t) { return enum_texts::parse<LineState>(t); }
constexpr std::optional<MultiplayerRole> parseMultiplayerRole(std::string_view t) {
  return enum_texts::parse<MultiplayerRole>(t);
}
constexpr std::optional<StationRole> parseStationRole(std::string_view t) { return enum_texts::parse<StationRole>(t); }
constexpr std::optional<CommandType> parseCommandType(std::string_view t) { return enum_texts::parse<CommandType>(t); }

// Written into JSON as their texts (never as numbers).
inline void to_json(Json& j, Service v) { j = toText(v); }
inline void to_json(Json& j, UnitStatus v) { j = toText(v); }
inline void to_json(Json& j, HospitalStatus v) { j = toText(v); }
inline void to_json(Json& j, LineState v) { j = toText(v); }
inline void to_json(Json& j, MultiplayerRole v) { j = toText(v); }
inline void to_json(Json& j, StationRole v) { j = toText(v); }
inline void to_json(Json& j, CommandType v) { j = toText(v); }

// One of E's values, or a text outside E's set kept verbatim (empty included).
// Compares equal to a value of E only when it holds that value; it never
// compares with a raw text, so every test of the field names its value.
template <class E>
class OpenEnum {
 public:
  // No value: the empty text.
  OpenEnum() = default;
  OpenEnum(E value) : value_(value) {}  // NOLINT(google-explicit-constructor): fields are assigned values
  static OpenEnum fromText(std::string_view text) {
    OpenEnum out;
    out.value_ = enum_texts::parse<E>(text);
    if (!out.value_) out.other_ = std::string(text);
    return out;
  }

  // The value, or nullopt for a text outside the set.
  std::optional<E> value() const { return value_; }
  // The text as the game writes it: the value's text or the other text.
  std::string_view text() const { return value_ ? toText(*value_) : std::string_view(other_); }
  std::string str() const { return std::string(text()); }
  bool empty() const { return !value_ && other_.empty(); }
  // The fallback in place of the empty text; any other text stays as it is.
  OpenEnum orIfEmpty(E fallback) const { return empty() ? OpenEnum(fallback) : *this; }

  friend bool operator==(const OpenEnum& a, E b) { return a.value_ == b; }
  friend bool operator==(const OpenEnum& a, const OpenEnum& b) { return a.value_ == b.value_ && a.other_ == b.other_; }

 private:
  std::optional<E> value_;
  std::string other_;  // only without a value
};

template <class E>
void to_json(Json& j, const OpenEnum<E>& v) {
  j = v.text();
}

}  // namespace korvane
