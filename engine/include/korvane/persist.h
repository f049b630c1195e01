// What the client remembers between runs: the active-shift autosave and its
// recovery, the start-up migration of stored records, the global settings,
// and the backup file of all local data. Everything goes through the world's
// key/value store and real clock, so a test can hold both.
//
//   korvane::migrateStoredData(world);                // at start-up, after every import
//   korvane::applyGlobalSettings(world, korvane::readGlobalSettings(world));
//   auto prompt = korvane::checkRecovery(world);      // offer an interrupted shift
//   if (prompt.outcome == korvane::RecoveryOutcome::Prompt) korvane::recoverActiveShift(world);  // korvane/shift.h
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/core.h"

namespace korvane {

// Written into the global settings record, the autosave, the backup file and
// migrated career saves.
constexpr int APP_SCHEMA_VERSION = 3;

// The prefix of the client's own keys: the only keys a backup carries.
constexpr const char* STORE_PREFIX = "qk_cc_";
constexpr const char* SETTINGS_KEY = "qk_cc_settings";        // short record {uiScale, assist}
constexpr const char* SETTINGS_V1_KEY = "qk_cc_settings_v1";  // the global settings record
// Story career saves live under "qk_cc_save_1" to "qk_cc_save_3".
std::string careerSaveKey(int slot);

// ------------------------------------------------------------ autosave ---

// The autosave record as stored: schemaVersion, savedAt and the shift's own
// fields in their fixed order, every unit without its route. Written straight
// from the state, without a JSON tree.
std::string activeShiftText(World& world);
// The same record parsed back, for readers that want the tree.
Json serialiseActiveShift(World& world);
// Writes the record; false when the store refused it (the shift goes on).
// A refusal first gives up the saved journal's room and tries once more.
// The journal follows at the end of the operation (saveShiftJournal).
bool autosaveActiveShift(World& world);
// Deletes the autosave and the journal saved with it.
void clearActiveShiftSave(World& world);
// The main step's autosave: while a shift runs, paused or not, when more than
// 10 000 ms of real time have passed since the last one. True when it saved.
bool autosaveIfDue(World& world);

// The saved fields of the shift state, in the record's order.
const std::vector<std::string>& autosaveFields();

// ------------------------------------------------------- saved journal ---

// The shift's journal (korvane/journal.h) is kept beside the autosave, under
// keys of the client's prefix so that a backup carries it too. It is not a
// field of the autosave record, whose fields are fixed (the game server keeps
// that record as it is): it grows all shift, and rewriting it whole every
// ten seconds would make the autosave's cost grow with it. Instead the
// entries are stored as JSON lines in chunks of JOURNAL_CHUNK_ENTRIES, and
// each autosave writes only the chunk its new entries fall in, then a small
// header that names the autosave it belongs to (its savedAt), the segments,
// the count and the chunks:
//
//   "qk_cc_active_shift_journal_v1"    {journal, savedAt, catalogue, complete,
//                                       entries, chunkEntries, chunks, segments}
//   "qk_cc_active_shift_journal_v1_0"  entries 1-512, one JSON line each
//   "qk_cc_active_shift_journal_v1_1"  entries 513-1024, ...
//
// The operation that autosaves writes the journal as it ends (the runner
// calls saveShiftJournal), so the saved journal holds that operation too and
// its replay ends in the very autosave that was written.
constexpr const char* ACTIVE_JOURNAL_KEY = "qk_cc_active_shift_journal_v1";
constexpr std::size_t JOURNAL_CHUNK_ENTRIES = 512;
std::string journalChunkKey(std::size_t chunk);

// Writes what the saved journal lacks when an autosave was written since it
// last did (or always, with `force`); false when the store refused it, after
// which the saved journal is dropped for the rest of the shift so that it
// never takes the autosave's room. A journal past its limit is saved as
// incomplete, without entries.
bool saveShiftJournal(World& world, bool force = false);
// Deletes the saved journal (every chunk key the store holds).
void clearShiftJournal(World& world);

enum class SavedJournal {
  Carried,  // the saved entries now come before this engine's own
  Missing,  // none saved with this autosave: the journal is incomplete
  Damaged,  // unreadable, of another autosave or catalogue, or incomplete
};
// RECOVER SHIFT: the journal saved with the autosave whose savedAt is given
// goes before this engine's journal. Anything short of a whole journal only
// marks the engine's journal incomplete; it never stops the recovery.
SavedJournal carrySavedJournal(World& world, std::string_view savedAt);

// ------------------------------------------------------------ recovery ---

enum class RecoveryOutcome {
  Nothing,  // no autosave, or one without a state
  Deleted,  // unreadable, or older than 720 minutes: removed without a prompt
  Prompt,   // offered to the player
};

struct RecoveryPrompt {
  RecoveryOutcome outcome = RecoveryOutcome::Nothing;
  int ageMinutes = 0;
  std::string title;
  std::string text;
};

// What the stored autosave offers now, without touching the store.
RecoveryPrompt inspectRecovery(World& world);
// The start-up check: as inspectRecovery, and an unreadable or stale autosave
// is deleted.
RecoveryPrompt checkRecovery(World& world);
// The recovery dialog's view model ({"visible": false} when nothing is offered
// or a shift is running).
Json recoveryPromptView(World& world);
// DISCARD: deletes the autosave. True when there was one.
bool discardRecovery(World& world);
// RECOVER SHIFT, first half: merges every saved field into the state, all or
// nothing, marks the shift running and lets the saved selection go. Answers
// the speed to resume at; nullopt when there was nothing to recover or it
// failed (the autosave is then deleted and the error banner says so). The
// shift layer resumes it (recoverActiveShift, korvane/shift.h).
std::optional<int> restoreActiveShift(World& world);

// Readers for the state pieces the autosave carries; nullopt with an error
// text when the record is unusable.
std::optional<Profile> profileFromJson(const Json& record, std::string& error);
std::optional<Stats> statsFromJson(const Json& record, std::string& error);

// ----------------------------------------------------- migration & settings ---

struct MigrationReport {
  std::vector<int> migratedSlots;  // career saves written back
  bool settingsCreated = false;    // the global settings record was created
};

// Brings stored career saves and settings up to the current schema.
MigrationReport migrateStoredData(World& world);

extern const std::vector<std::string> UI_SCALES;   // 90%, 100%, 110%, 125%
extern const std::vector<std::string> ASSISTS;     // High, Standard, Minimal, Off
extern const std::vector<std::string> WORKSPACES;  // balanced, calls, dispatch, map, multi

struct GlobalSettings {
  std::string uiScale = "100%";
  std::string assist = "Standard";
  std::string workspace = "balanced";
  bool audioCues = true;
  bool highContrast = false;
  bool reducedMotion = false;
  bool showTips = true;
};

// The stored global settings record; an empty object when it is missing or
// unreadable.
Json readGlobalSettings(World& world);
// What the settings page shows for a stored record: each value or its default.
GlobalSettings settingsFromRecord(const Json& record);
// The full record as stored, with schemaVersion first.
Json toJson(const GlobalSettings& settings);
// Presentation marks and the state's workspace, audio cues and tips.
void applyGlobalSettings(World& world, const Json& record);
// SAVE SETTINGS: the short record, the full record, then applies them.
void saveGlobalSettings(World& world, const GlobalSettings& settings);
// The settings page's view model.
Json settingsView(World& world);

// ------------------------------------------------------------- backup ---

struct ExportFile {
  std::string fileName;  // "korvane-backup-YYYY-MM-DD.json", UTC date
  std::string text;      // JSON indented by two spaces
  std::string status;
};
ExportFile exportLocalData(World& world);

struct ImportResult {
  bool ok = false;
  std::vector<std::string> storedKeys;
  std::string status;
};
// Stores every "qk_cc_" entry of the backup's data, then migrates and applies
// the settings. A failure keeps the keys already written.
ImportResult importLocalData(World& world, std::string_view text);

}  // namespace korvane
