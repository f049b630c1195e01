// Start-up migration of stored records, and the global settings: reading,
// applying, saving and the settings page.
#include <algorithm>

#include "korvane/persist.h"
#include "persist/stored_text.h"

namespace korvane {

// Settings are kept in two stored records: a full one under SETTINGS_V1_KEY and a short one under
// SETTINGS_KEY with only the scale and the assistance. Migration upgrades career saves in place
// and builds the full record from the short one when it is missing or empty. Reading for the page
// goes through settingsFromRecord, which admits only the choices listed here, while
// applyGlobalSettings works from the record itself and updates the world state and the
// presentation. Saving writes both records, applies the full one and then redraws the page from
// the store.
const std::vector<std::string> UI_SCALES{"90%", "100%", "110%", "125%"};
const std::vector<std::string> ASSISTS{"High", "Standard", "Minimal", "Off"};
// The order counts: settingsView pairs these with its labels by position, so a new workspace needs
// a label at the same place.
const std::vector<std::string> WORKSPACES{"balanced", "calls", "dispatch", "map", "multi"};

namespace {

constexpr int CAREER_SLOTS = 3;

// A stored null counts as missing, so migration fills it; false, 0 and an empty text count as
// present.
bool hasValue(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  return v && !v->is_null();
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A stored record, or an empty object when it is missing or unreadable.
Json readRecord(World& world, std::string_view key) {
  auto stored = world.store().get(key);
  if (!stored) return Json::object();
  auto parsed = parseJson(*stored);
  // Valid JSON of another kind, such as an array, also gives the empty object, so callers can look
  // up members without checking.
  return parsed && parsed->is_object() ? *parsed : Json::object();
}

// Brings one career save up to the current schema; false when it needs no change.
bool migrateCareerSave(Json& save) {
  const Json* version = member(save, "schemaVersion");
  if (!version || version->is_null()) {
    // Ordinary career saves carry no version: every start-up passes them here.
    save["schemaVersion"] = APP_SCHEMA_VERSION;
    // Only absent or null fields are filled; whatever the save already holds is kept.
    if (!hasValue(save, "profile")) {
      save["profile"] = {{"name", "Dispatcher"},
                         {"callsign", "CONTROL"},
                         {"rank", "Trainee Emergency Control Operator"},
                         {"promotionPoints", 0}};
    }
    if (!hasValue(save, "chapter")) save["chapter"] = 1;
    if (!hasValue(save, "difficulty")) save["difficulty"] = "Standard";
    return true;
  }
  // An older numbered save gets just the profile and its points; unlike the branch above, chapter
  // and difficulty are not filled in.
  if (version->is_number() && version->get<double>() < APP_SCHEMA_VERSION) {
    save["schemaVersion"] = APP_SCHEMA_VERSION;
    if (!hasValue(save, "profile")) save["profile"] = Json::object();
    Json& profile = save["profile"];
    // A profile that is not an object is left as it is, though the version has been raised.
    if (profile.is_object() && !hasValue(profile, "promotionPoints")) profile["promotionPoints"] = 0;
    return true;
  }
  // Reached for a current or newer version and for one that is not a number; the caller then skips
  // the write.
  return false;
}

// "110%" becomes "110", and a record without a scale gives "100".
std::string scaleNumber(const Json& record) {
  std::string scale = getString(record, "uiScale");
  if (scale.empty()) scale = "100%";
  auto percent = scale.find('%');
  if (percent != std::string::npos) scale.erase(percent, 1);
  return scale;
}

// Takes the text without the percent sign, as scaleNumber returns it; "100" and anything unlisted
// give 1.0.
double textScale(const std::string& scale) {
  if (scale == "90") return 0.9;
  if (scale == "110") return 1.1;
  if (scale == "125") return 1.25;
  return 1.0;
}

// The lists are matched by index, so labels must have an entry for each value.
Json options(const std::vector<std::string>& values, const std::vector<std::string>& labels) {
  Json out = Json::array();
  for (std::size_t i = 0; i < values.size(); ++i) out.push_back({{"value", values[i]}, {"label", labels[i]}});
  return out;
}

// The id names the control on the page, while arg is the argument name saveGlobalSettingsOp reads;
// they can differ, as in "assistSetting" and "assist".
Json selectControl(const char* id, const char* label, const char* arg, Json value, Json choices) {
  return {{"id", id}, {"label", label}, {"kind", "select"}, {"arg", arg}, {"value", std::move(value)},
          {"options", std::move(choices)}};
}

Json checkbox(const char* id, const char* label, const char* arg, bool checked) {
  return {{"id", id}, {"label", label}, {"kind", "checkbox"}, {"arg", arg}, {"value", checked}};
}

}  // namespace

std::string careerSaveKey(int slot) { return "qk_cc_save_" + std::to_string(slot); }

// Can be run again, and the backup import does so after writing its keys. Once the upgraded
// records are stored, another run finds nothing to change and returns an empty report.
MigrationReport migrateStoredData(World& world) {
  MigrationReport report;
  KeyValueStore& store = world.store();
  // 1. Career saves; values that do not parse are left as they are.
  for (int slot = 1; slot <= CAREER_SLOTS; ++slot) {
    std::string key = careerSaveKey(slot);
    auto stored = store.get(key);
    if (!stored) continue;
    auto save = parseJson(*stored);
    if (!save || !save->is_object()) continue;
    // Unchanged saves are neither rewritten nor reported.
    if (!migrateCareerSave(*save)) continue;
    store.set(key, storedText(*save));
    report.migratedSlots.push_back(slot);
  }
  // 2. The global settings record, from the short one on a first start.
  auto current = store.get(SETTINGS_V1_KEY);
  // Only a missing or empty text counts as a first start; a text that does not parse is not
  // replaced.
  if (!current || current->empty()) {
    Json legacy = readRecord(world, SETTINGS_KEY);
    GlobalSettings settings;
    std::string scale = getString(legacy, "uiScale");
    std::string assist = getString(legacy, "assist");
    // Copied without a check against the lists, since settingsFromRecord filters the choices when
    // the record is read.
    if (!scale.empty()) settings.uiScale = scale;
    if (!assist.empty()) settings.assist = assist;
    store.set(SETTINGS_V1_KEY, storedText(toJson(settings)));
    report.settingsCreated = true;
  }
  return report;
}

Json readGlobalSettings(World& world) { return readRecord(world, SETTINGS_V1_KEY); }

GlobalSettings settingsFromRecord(const Json& record) {
  GlobalSettings s;
  // A value outside the list leaves the default in place: a stored "95%" does not reach uiScale.
  auto pick = [&record](const char* key, const std::vector<std::string>& allowed, std::string& out) {
    std::string value = getString(record, key);
    if (contains(allowed, value)) out = value;
  };
  pick("uiScale", UI_SCALES, s.uiScale);
  pick("assist", ASSISTS, s.assist);
  pick("workspace", WORKSPACES, s.workspace);
  // Audio and tips are on unless stored false; the marks only when stored true.
  s.audioCues = getBool(record, "audioCues", true);
  s.showTips = getBool(record, "showTips", true);
  s.highContrast = getBool(record, "highContrast", false);
  s.reducedMotion = getBool(record, "reducedMotion", false);
  return s;
}

Json toJson(const GlobalSettings& s) {
  Json j = Json::object();
  // Stamped here so that migration and saving both write a versioned record without doing it
  // themselves.
  j["schemaVersion"] = APP_SCHEMA_VERSION;
  j["uiScale"] = s.uiScale;
  j["assist"] = s.assist;
  j["workspace"] = s.workspace;
  j["audioCues"] = s.audioCues;
  j["highContrast"] = s.highContrast;
  j["reducedMotion"] = s.reducedMotion;
  j["showTips"] = s.showTips;
  return j;
}

void applyGlobalSettings(World& world, const Json& record) {
  GameState& s = world.state;
  std::string workspace = getString(record, "workspace");
  if (workspace.empty()) workspace = "balanced";
  std::string scale = scaleNumber(record);

  // Every presentation mark is cleared and the ones that apply set again.
  Json marks = Json::array();
  if (getBool(record, "highContrast")) marks.push_back("high-contrast");
  if (getBool(record, "reducedMotion")) marks.push_back("reduced-motion");
  // The defaults get no mark. A record with "125%", high contrast on and workspace "map" gives
  // "high-contrast", "ui-125" and "workspace-map", with a text scale of 1.25.
  if (scale != "100") marks.push_back("ui-" + scale);
  if (workspace != "balanced") marks.push_back("workspace-" + workspace);
  world.effect(EffectKind::Presentation, {{"marks", marks}, {"textScale", textScale(scale)}});

  s.workspace = workspace;
  // These defaults must agree with settingsFromRecord, or the page would show something other than
  // what is in force.
  s.audioCues = getBool(record, "audioCues", true);
  s.showTips = getBool(record, "showTips", true);
}

void saveGlobalSettings(World& world, const GlobalSettings& settings) {
  KeyValueStore& store = world.store();
  // The short record is kept up to date because migration falls back on it when the full one is
  // missing.
  Json shortRecord = {{"uiScale", settings.uiScale}, {"assist", settings.assist}};
  store.set(SETTINGS_KEY, storedText(shortRecord));
  Json full = toJson(settings);
  store.set(SETTINGS_V1_KEY, storedText(full));
  // Applies the record in hand rather than reading it back, so the settings take effect even if
  // the store refused the write.
  applyGlobalSettings(world, full);
  world.effect(EffectKind::ButtonLabel, {{"id", "saveSettingsBtn"}, {"text", "SETTINGS SAVED"}});
  // Puts back the label that settingsView gives the button; the two texts must stay the same.
  world.after(900, [](World& w) {
    w.effect(EffectKind::ButtonLabel, {{"id", "saveSettingsBtn"}, {"text", "SAVE SETTINGS"}});
  });
  repaintPanels(world, {Panel::Settings});
}

Json settingsView(World& world) {
  // The page shows the filtered settings, so an unlisted stored choice appears as the default.
  GlobalSettings s = settingsFromRecord(readGlobalSettings(world));
  Json controls = Json::array();
  controls.push_back(selectControl("uiScale", "Interface Scale", "uiScale", s.uiScale, options(UI_SCALES, UI_SCALES)));
  controls.push_back(selectControl("assistSetting", "Dispatch Assistance", "assist", s.assist, options(ASSISTS, ASSISTS)));
  controls.push_back(selectControl("workspaceSetting", "Workspace Preset", "workspace", s.workspace,
                            options(WORKSPACES, {"Balanced", "Call Handling", "Dispatch", "Map Focus", "Multi-Agency"})));
  // The option values are booleans like the setting itself, not texts. The outer braces become an
  // array, because their elements are objects rather than name and value pairs.
  controls.push_back(selectControl("audioCueSetting", "Audio Cues", "audioCues", s.audioCues,
                            {{{"value", true}, {"label", "On"}}, {{"value", false}, {"label", "Off"}}}));
  controls.push_back(checkbox("highContrastSetting", "High contrast", "highContrast", s.highContrast));
  controls.push_back(checkbox("reducedMotionSetting", "Reduced motion", "reducedMotion", s.reducedMotion));
  controls.push_back(checkbox("showTipsSetting", "Context tips", "showTips", s.showTips));
  // The ids are shared with effects sent elsewhere: "saveSettingsBtn" with saveGlobalSettings and
  // "dataBackupStatus" with the backup's status messages, so each must be renamed in both places.
  return {{"controls", controls},
          {"saveButton", {{"id", "saveSettingsBtn"}, {"label", "SAVE SETTINGS"}, {"op", "saveGlobalSettings"}}},
          {"localData",
           {{"title", "LOCAL DATA"},
            {"exportButton", {{"id", "exportDataBtn"}, {"label", "EXPORT SAVE DATA"}, {"op", "exportLocalData"}}},
            {"importInput",
             {{"id", "importDataInput"},
              {"label", "IMPORT SAVE DATA"},
              {"accept", ".json,application/json"},
              {"op", "importLocalData"}}},
            {"statusId", "dataBackupStatus"}}}};
}

}  // namespace korvane
