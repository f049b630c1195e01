// The core of the simulation: the game-state record, the shift lifecycle and
// its 250 ms main step, the clocks, and the two random sources.
//
// Nothing here does I/O: randomness, real time and storage come through the
// ports, so a test or the server can drive them.
//
//   korvane::GameState state;             // fields at their program-start values
//   korvane::formatClock(68400.0);        // "19:00:00"
//   korvane::formatMMSS(4500.0);          // "75:00"
//   korvane::WorldRandom::draw(1, 0.0);   // 0.52759
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/effects.h"
#include "korvane/enums.h"
#include "korvane/incident.h"
#include "korvane/json.h"
#include "korvane/resources.h"

namespace korvane {

// ---------------------------------------------------------------- clocks ---

// HH:MM:SS of the whole seconds modulo one day ("19:00:00").
std::string formatClock(double seconds);
// Whole minutes (at least two digits), a colon and two-digit seconds ("75:00").
std::string formatMMSS(double seconds);
// "HH:MM" to seconds after midnight; nullopt for text of another form.
std::optional<int> timeToSec(std::string_view text);
// Real time as ISO 8601 UTC text, as browsers write it: "2026-12-15T12:00:00.000Z".
std::string formatIsoTime(std::int64_t epochMs);
// Reads ISO 8601 date-time text (UTC "Z" or a "+HH:MM" offset, optional
// fraction); nullopt when it is not one.
std::optional<std::int64_t> parseIsoTime(std::string_view text);

// ----------------------------------------------------------------- ports ---

// The ordinary random source: uniform numbers in [0, 1).
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual double next() = 0;
};

// The engine's own generator (xoshiro256** seeded through splitmix64), so the
// sequence is the same on every standard library.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed);
  double next() override;

 private:
  std::uint64_t s_[4];
};

// Real time in milliseconds since the epoch: autosave spacing, time stamps
// and real-time delays.
class RealClock {
 public:
  virtual ~RealClock() = default;
  virtual std::int64_t nowMs() = 0;
};

// A clock that moves only when told to: korvane-sim, tests and replays.
class ManualClock final : public RealClock {
 public:
  explicit ManualClock(std::int64_t startMs) : now_(startMs) {}
  std::int64_t nowMs() override { return now_; }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::int64_t now_;
};

// The key/value store: the browser's local store in the client, memory or a
// file natively. Keys and values are text.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  // False when the store refused the write (full); the game carries on.
  virtual bool set(std::string_view key, std::string_view value) = 0;
  virtual void remove(std::string_view key) = 0;
  virtual std::vector<std::string> keys() const = 0;
};

class MemoryStore final : public KeyValueStore {
 public:
  std::optional<std::string> get(std::string_view key) const override;
  bool set(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;
  std::vector<std::string> keys() const override;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;  // insertion order
};

// ------------------------------------------------------- world random ---

// The counter-driven world random source of the living world, the colleagues
// and patrol-generated incidents. A draw depends only on the counter and the
// shift time, never on the interface.
struct WorldRandom {
  // n = (counter * 1103515245 + floor(shiftTime * 1000) + 12345) mod 2^32,
  // returned as (n mod 1000000) / 1000000.
  static double draw(std::uint64_t counter, double shiftTime);
};

// ------------------------------------------------------------- the state ---

extern const std::vector<std::string> SERVICES;     // AMBULANCE, POLICE, FIRE
extern const std::vector<int> SPEEDS;               // 0, 1, 2, 4, 8
extern const std::vector<std::string> DIFFICULTIES;
extern const std::vector<std::string> DEMANDS;

struct Profile {
  std::string name;
  std::string callsign;
  std::string rank;
  // Story mode only; carried through untouched until story mode is built.
  Json extra = Json::object();
};

struct WorkstationIdentity {
  std::string operatorName = "Alex Morgan";
  std::string callsign = "CONTROL 1";
  std::string stationId = "LOCAL-001";
  std::string deskName = "Combined Control";
};

struct WorldSettings {
  double callerComplexity = 0.7;
  double evolutionIntensity = 0.7;
  double massCallerPressure = 0.8;
};

struct MapFilters {
  bool unit = true, incident = true, hospital = true, station = true;
  bool cover = true, police = true, fire = true, suspect = true;
};

// Whole-number counters of one shift, made fresh at every shift start.
struct Stats {
  int callsReceived = 0, callsAnswered = 0, callsAbandoned = 0, cadUpdates = 0;
  int correctPriority = 0, incorrectPriority = 0, unitsDispatched = 0, incidentsClosed = 0;
  int questionsAsked = 0, duplicatesLinked = 0, callbacks = 0, hospitalDiverts = 0;
  int remoteHandled = 0, breaksTaken = 0, breaksDelayed = 0, specialistDenied = 0;
  int relocations = 0, hospitalCallsAcked = 0, hospitalCallsMissed = 0;
  int policeCalls = 0, fireCalls = 0, radioAcked = 0, radioMissed = 0;
  int arrests = 0, custodyBookings = 0, linkedIncidents = 0, backupRequestsHandled = 0;
  int multiAgencyEvents = 0, aiCallsHandled = 0, aiDispatches = 0, aiStaffMistakes = 0;
  int staffBreaks = 0, staffReassignments = 0;
  std::optional<int> redials;  // absent until the first redial
};

Stats defaultStats();

// One radio message (the radio queue): from a unit, control, command or a
// caller, on one talkgroup, waiting until acknowledged or dealt with by one of
// its action buttons. Never removed during a shift.
struct RadioAction {
  std::string label;   // button text, "ASSIGN BACKUP"
  std::string action;  // action key, "backup"
};

struct RadioMessage {
  int id = 0;
  std::string unitId;  // a unit id, "CONTROL", "COMMAND", "CALLER" or "FIRE CONTROL"
  std::optional<std::string> incidentId;
  std::string text;
  std::string type = "update";  // "update" or "urgent"
  std::vector<RadioAction> actions;
  std::string channel;  // "AMB-OPS", "POL-OPS", "FIRE-OPS" or "COMMAND"
  double createdAt = 0;  // shiftElapsed when sent
  bool ack = false;
  bool missed = false;
  std::optional<double> ackedAt;  // set by a session authority applying a workstation's ACK
};

Json toJson(const RadioMessage& message);
// Reads a record written by toJson; nullopt with an error for a value of the
// wrong kind. Fields left out keep their defaults.
std::optional<RadioMessage> radioMessageFromJson(const Json& record, std::string& error);

// One system message of the alerts drawer: supervisors, hospitals, staffing,
// creator triggers. Never removed during a shift.
struct SystemAlert {
  int id = 0;
  std::string source;  // "SUPERVISOR", a hospital's name, "STAFFING", ...
  std::string title;
  std::string message;
  std::string level = "normal";  // "normal" or "urgent"
  double createdAt = 0;          // shiftElapsed when raised
  bool ack = false;
  bool missed = false;
  Json meta = Json::object();  // hospital status alerts: kind "hospital", hospitalId
};

Json toJson(const SystemAlert& alert);
std::optional<SystemAlert> systemAlertFromJson(const Json& record, std::string& error);

// One control-room colleague in a shift (and in the briefing's pre-shift
// list): a copy of the catalogue profile plus the shift's own fields. The
// staff subsystem (korvane/staff.h) owns every rule that moves them.
struct StaffMember {
  // The profile.
  std::string id, name;
  int age = 0;
  std::string service;  // "AMBULANCE", "POLICE", "FIRE" or "MULTI"
  std::string defaultRole, defaultStation;
  int experienceYears = 0;
  double callHandling = 0, dispatch = 0, decisionSpeed = 0, confidence = 0;
  double attendanceReliability = 0, fatigueRecovery = 0;
  std::vector<std::string> qualifications;
  // This shift.
  std::string role;       // CALL_HANDLER, DISPATCH, SUPERVISOR or OFFLINE
  std::string stationId;  // workstation id; also the colleague's kernel station
  std::string status = "AVAILABLE";  // AVAILABLE, BUSY, LATE, ABSENT, BREAK or OFFLINE
  double fatigue = 0, workload = 0;  // 0..1
  double breakRemaining = 0;
  bool breakTaken = false, breakRequested = false;
  std::optional<std::string> roleBeforeBreak;
  double lateUntil = 0;
  int handledCalls = 0, dispatches = 0, mistakes = 0, decisions = 0;
  double aiCooldown = 0;
};

Json toJson(const StaffMember& member);

// The one mutable game-state record. Field names, order and initial values
// are the game's own: the autosave, backups and shared-shift views carry them.
// Record lists whose subsystems are not built yet hold plain JSON records.
struct GameState {
  std::string mode = "story";
  int saveSlot = 1;
  std::optional<Profile> profile;
  std::string difficulty = "Standard";
  std::string demand = "Normal";
  int shiftLength = 20;  // minutes; 0 = open-ended
  int chapter = 1;
  std::optional<std::string> scenario;
  int speed = 1;
  double simTime = 68400;
  double shiftElapsed = 0;
  bool running = false;
  std::vector<Incident> incidents;
  std::vector<Unit> units;
  std::vector<Hospital> hospitals;
  Json neighbourCentres = Json::array();
  std::optional<std::string> selectedIncidentId;
  int nextIncidentNumber = 1001;
  double nextCallIn = 12;
  double nextHospitalEvent = 120;
  std::optional<Stats> stats;
  bool intelligentRouting = false;
  bool autoRoutingActivated = false;
  std::optional<std::vector<std::string>> log;  // "_log": newest first, at most 100
  std::vector<std::string> enabledServices{"AMBULANCE"};
  std::vector<SystemAlert> systemAlerts;
  int nextAlertId = 1;
  std::optional<std::string> selectedStandbyUnitId;
  Json searchMarker = nullptr;
  MapFilters mapFilters;
  std::vector<RadioMessage> radioMessages;
  int nextRadioId = 1;
  std::vector<CustodySuite> custodySuites;
  std::vector<Suspect> suspects;
  int nextMasterEvent = 1;
  std::string radioChannel = "ALL";
  std::vector<CommandEvent> commandEvents;
  bool trainingMode = false;
  int trainingStep = 0;
  std::string workspace = "balanced";
  bool audioCues = true;
  bool showTips = true;
  std::int64_t lastAutosaveReal = 0;
  WorkstationIdentity workstationIdentity;
  std::optional<WorldSettings> worldSettings = WorldSettings{};
  std::uint64_t worldEventSeq = 1;
  std::uint64_t proceduralSeedCounter = 1;
  std::vector<StaffMember> controlStaff;
  std::vector<StaffMember> preShiftStaff;
  double staffAiTimer = 0;
  double staffTickAccumulator = 0;
  double nextSelfGeneratedPolice = 95;
  Json creatorProject = nullptr;
  Json creatorTriggerRuntime = Json::array();
  bool creatorCustomUnitsAdded = false;
  Json sessionTemplate = nullptr;
  std::optional<std::string> sessionSelectedStationId;
  std::optional<MultiplayerRole> multiplayerRole;
  std::optional<std::string> multiplayerStationId, multiplayerClientId, multiplayerSessionCode;
  Json multiplayerPlayers = Json::array();
  Json multiplayerLobbyDefinition = nullptr;
  int multiplayerSnapshotRevision = 0;
  std::optional<std::string> liveManagedStationId;
  std::int64_t multiplayerSnapshotSeq = 0, multiplayerLastSnapshotAt = 0;
  std::int64_t multiplayerLastResyncRequest = 0, multiplayerAuthorityRevision = 0;
  bool dedicatedMode = false, dedicatedIsHolder = false;
  std::optional<std::string> dedicatedPlayerId;
  std::string dedicatedAuthority = "OFFLINE";
  std::optional<Json> hospitalAlerts, majorIncident;  // from shared-shift views only
  // Set by the host from the signed-in account (its BYPASS_STORY_LOCKS
  // entitlement), never by the game: kept out of the state record, so no
  // autosave, career save, backup or shared view carries it.
  bool ownerBypass = false;
};

Json toJson(const Stats& stats);
Json toJson(const GameState& state);
// The value at a JSON pointer into the state record ("/stats/callsReceived",
// "/incidents/2/status"), as toJson(state) would hold it, writing out only
// the field (or the one record of a list) the pointer names; nullopt with
// the error text when the pointer is malformed or names nothing.
std::optional<Json> readState(const GameState& state, std::string_view pointer, std::string& error);

// The world random source over the state's counter: worldRandom(), worldPick(),
// worldChance().
class WorldDraws {
 public:
  explicit WorldDraws(GameState& state) : state_(state) {}
  double random();
  // Index of the element picked with one draw; nullopt (and no draw) for an
  // empty list.
  std::optional<std::size_t> pickIndex(std::size_t size);
  bool chance(double p);

 private:
  GameState& state_;
};

// ------------------------------------------------------------- the world ---

class Catalogue;
struct SessionRuntime;  // the kernel and local session authority (korvane/session.h)
struct RoutingRuntime;  // live routes, travel estimates and address search (korvane/routes.h)
class Journal;         // the accepted operations of this engine (korvane/journal.h)

// Everything an operation works on: the state, the read-only catalogue, the
// injected ports, the effects outbox and the queue of real-time delays.
class World {
 public:
  World(std::shared_ptr<const Catalogue> catalogue, std::unique_ptr<RandomSource> random,
        std::unique_ptr<RealClock> clock, std::unique_ptr<KeyValueStore> store);

  GameState state;
  const Catalogue& catalogue() const { return *catalogue_; }

  // Ordinary uniform draw r in [0, 1).
  double random() { return random_->next(); }
  WorldDraws worldDraws() { return WorldDraws(state); }
  std::int64_t nowMs() { return clock_->nowMs(); }
  KeyValueStore& store() { return *store_; }
  // The manual clock when this world runs on one (korvane-sim, tests), else null.
  ManualClock* manualClock() { return manualClock_; }
  void setManualClock(ManualClock* clock) { manualClock_ = clock; }

  // Effects for the host: banner text, screens, timer, panels to repaint, ...
  // `fields` follow the kind in the effect's JSON. Repaints go through
  // repaint(): they merge into one effect per drain and mark their panels
  // dirty until a frame hands the host their view models (korvane/ops.h).
  void effect(EffectKind kind, Json fields = Json::object());
  void repaint(std::initializer_list<Panel> panels);
  void repaint(const std::vector<Panel>& panels);
  Json drainEffects();
  // Panels whose view models changed since a frame last handed them over.
  const PanelSet& dirtyPanels() const { return dirty_; }
  void clearDirty(const PanelSet& panels) { dirty_ &= ~panels; }

  // Real-time delays ("500 ms later ..."), fired in order by pump().
  void after(std::int64_t delayMs, std::function<void(World&)> task);
  void pump();
  std::size_t pendingDelays() const { return delays_.size(); }
  // When the earliest queued delay falls due (real-time ms), so a host can
  // pump on its own clock; nullopt when none is queued.
  std::optional<std::int64_t> nextDelayDueMs() const;

  void addLog(std::string_view text);
  void showBanner(std::string_view text);

  // Whether the main step's autosave writes to the store. Headless runs
  // (korvane-sim) switch it off unless asked; the spacing is kept either way.
  bool autosaveWrites = true;
  // Set by the game server on the engine that is a shared shift's authority:
  // no player sits at this engine, so nothing is selected (or answered) on
  // its own initiative; players act through their actions.
  bool sharedShiftAuthority = false;

  // The engine status badge text (kernel state); empty until the kernel says.
  std::string engineBadge;
  // Added to the game-mode label by the workstation sign-on (" • " + station
  // id); a shift start clears it.
  std::string gameModeSuffix;
  // The kernel and local session authority of the current shift, with the
  // local station id; made on first use, its kernel is null until a shift
  // starts one (and on a workstation of a shared shift).
  std::shared_ptr<SessionRuntime> session;
  // The window's live routing state; made on first use (korvane/routes.h).
  std::shared_ptr<RoutingRuntime> routingRuntime;
  // Every accepted operation that changed the world, in order; the operation
  // runner appends to it (null for a world made outside an Engine).
  std::shared_ptr<Journal> journal;

  // The colleague whose profile dialog is open (showStaffProfile); a page
  // concept, kept out of the state record.
  std::string staffProfileId;

  // Hash of the whole state: equal across native and WebAssembly builds.
  std::string signature() const;

 private:
  struct Delay {
    std::int64_t dueMs;
    std::uint64_t seq;
    std::function<void(World&)> task;
  };
  std::shared_ptr<const Catalogue> catalogue_;
  std::unique_ptr<RandomSource> random_;
  std::unique_ptr<RealClock> clock_;
  std::unique_ptr<KeyValueStore> store_;
  ManualClock* manualClock_ = nullptr;
  Json effects_ = Json::array();
  PanelSet dirty_;
  std::vector<Delay> delays_;
  std::uint64_t delaySeq_ = 0;
};

// ------------------------------------------------------------- the shift ---

// The choices of the custom-session page, or a scenario card's key.
struct ShiftChoice {
  std::optional<std::string> scenario;
  std::vector<std::string> services{"AMBULANCE"};
  std::string demand = "Normal";
  int shiftLength = 60;
  std::string difficulty = "Standard";
};

struct ScenarioInfo {
  const char* key;
  const char* name;
  const char* demand;
  std::vector<std::string> services;
};
const std::vector<ScenarioInfo>& scenarios();
const ScenarioInfo* findScenario(std::string_view key);

// prepareCustom(): a custom session, or a scenario card when a key is given.
// The caller has checked the choice (see checkShiftChoice).
void prepareCustom(World& world, const ShiftChoice& choice);
std::optional<std::string> checkShiftChoice(const ShiftChoice& choice);

// Starting, stepping and ending the shift: korvane/shift.h.

// "STORY • CHAPTER 2", "SCENARIO • FRIDAY", "CUSTOM • AMBULANCE + FIRE".
std::string gameModeLabel(const GameState& state);

constexpr const char* ACTIVE_SHIFT_KEY = "qk_cc_active_shift_v1";
constexpr double TICK_SECONDS = 0.25;
constexpr int TICK_MS = 250;

}  // namespace korvane
