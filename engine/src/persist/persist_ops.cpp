// Operations and panels of local storage: recovery, migration, settings and
// the backup file, in the order the tables list them.
#include <algorithm>

#include "korvane/persist.h"
#include "ops/registry.h"
#include "persist/stored_text.h"

namespace korvane {
namespace {

// Each operation here is a preparer: it reads and checks its arguments, then either refuses with a
// message or accepts with a lambda that does the work and returns the Json reply. The lambdas act
// on the world handed to them and capture what they need by value, so nothing in them points back
// to the preparer's locals. The work itself is done by the persistence functions they call. The
// two tables at the end tie the public names to these preparers and to the panel views.
const char* outcomeName(RecoveryOutcome outcome) {
  switch (outcome) {
    case RecoveryOutcome::Deleted: return "deleted";
    case RecoveryOutcome::Prompt: return "prompt";
    case RecoveryOutcome::Nothing: break;
  }
  return "nothing";
}

std::optional<std::string> checkChoice(const char* name, const std::string& value,
                                       const std::vector<std::string>& allowed) {
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return std::nullopt;
  std::string list;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    // With four choices the separators are ", ", ", " and " or ", so UI_SCALES reads "90%, 100%,
    // 110% or 125%".
    if (i) list += i + 1 == allowed.size() ? " or " : ", ";
    list += allowed[i];
  }
  return std::string("Argument '") + name + "' must be " + list + ".";
}

Prepared checkRecoveryOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    // The check comes before the repaint and the view, so both show the state it leaves behind.
    RecoveryPrompt prompt = checkRecovery(w);
    repaintPanels(w, {Panel::RecoveryPrompt});
    return Json{{"outcome", outcomeName(prompt.outcome)}, {"prompt", recoveryPromptView(w)}};
  });
}

Prepared discardRecoveryOp(World&, Args&) {
  return Prepared::accept([](World& w) { return Json{{"discarded", discardRecovery(w)}}; });
}

Prepared autosaveActiveShiftOp(World& world, Args&) {
  // Tested while preparing; the lambda does not test it again and reports whatever
  // autosaveActiveShift returns.
  if (!world.state.running) return Prepared::refuse("No shift is running.");
  return Prepared::accept([](World& w) { return Json{{"saved", autosaveActiveShift(w)}}; });
}

Prepared migrateStoredDataOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    MigrationReport report = migrateStoredData(w);
    return Json{{"migratedSlots", report.migratedSlots}, {"settingsCreated", report.settingsCreated}};
  });
}

Prepared readGlobalSettingsOp(World&, Args&) {
  // The reply is the record as stored, not narrowed to the listed choices; it is an empty object
  // when there is none.
  return Prepared::accept([](World& w) { return readGlobalSettings(w); });
}

Prepared applyGlobalSettingsOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    applyGlobalSettings(w, readGlobalSettings(w));
    // Taken from the state after applying, so defaults are filled in: an empty record replies
    // "balanced", true and true.
    return Json{{"workspace", w.state.workspace}, {"audioCues", w.state.audioCues}, {"showTips", w.state.showTips}};
  });
}

// Each control the page leaves out keeps what the page shows for it.
Prepared saveGlobalSettingsOp(World& world, Args& args) {
  // An unlisted stored choice has already become the default here, before the arguments are laid
  // over it.
  GlobalSettings s = settingsFromRecord(readGlobalSettings(world));
  args.string("uiScale", s.uiScale);
  args.string("assist", s.assist);
  args.string("workspace", s.workspace);
  args.boolean("audioCues", s.audioCues);
  args.boolean("highContrast", s.highContrast);
  args.boolean("reducedMotion", s.reducedMotion);
  args.boolean("showTips", s.showTips);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // All three checks are made first; the reply names only the first that failed, in this order.
  for (auto error : {checkChoice("uiScale", s.uiScale, UI_SCALES), checkChoice("assist", s.assist, ASSISTS),
                     checkChoice("workspace", s.workspace, WORKSPACES)}) {
    if (error) return Prepared::refuse(*error);
  }
  return Prepared::accept([s](World& w) {
    saveGlobalSettings(w, s);
    return toJson(s);
  });
}

Prepared exportLocalDataOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    ExportFile file = exportLocalData(w);
    return Json{{"fileName", file.fileName}, {"text", file.text}, {"status", file.status}};
  });
}

Prepared importLocalDataOp(World&, Args& args) {
  args.require("text");
  std::string text;
  args.string("text", text);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  return Prepared::accept([text](World& w) {
    // A failed import is still an accepted operation: "imported" is false, and "storedKeys" lists
    // what was written before it stopped.
    ImportResult result = importLocalData(w, text);
    return Json{{"imported", result.ok}, {"storedKeys", result.storedKeys}, {"status", result.status}};
  });
}

}  // namespace

// Built on the first call and kept for the rest of the program, so callers may hold the reference.
const std::vector<OperationEntry>& persistOperations() {
  static const std::vector<OperationEntry> entries{
      {"checkRecovery", checkRecoveryOp},
      {"discardRecovery", discardRecoveryOp},
      {"autosaveActiveShift", autosaveActiveShiftOp},
      {"migrateStoredData", migrateStoredDataOp},
      {"readGlobalSettings", readGlobalSettingsOp},
      {"applyGlobalSettings", applyGlobalSettingsOp},
      {"saveGlobalSettings", saveGlobalSettingsOp},
      {"exportLocalData", exportLocalDataOp},
      {"importLocalData", importLocalDataOp},
  };
  return entries;
}

const std::vector<PanelEntry>& persistPanels() {
  static const std::vector<PanelEntry> entries{
      {"recoveryPrompt", recoveryPromptView},
      {"settings", settingsView},
  };
  return entries;
}

}  // namespace korvane
