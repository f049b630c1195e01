// The backup file: every "qk_cc_" key of the store with its text, unparsed,
// and the import that writes such a file back.
#include <algorithm>

#include "korvane/persist.h"
#include "persist/stored_text.h"

namespace korvane {
namespace {

bool hasStorePrefix(std::string_view key) { return key.rfind(STORE_PREFIX, 0) == 0; }

void showBackupStatus(World& world, const std::string& text) {
  world.effect(EffectKind::Status, {{"id", "dataBackupStatus"}, {"text", text}});
}

}  // namespace

ExportFile exportLocalData(World& world) {
  KeyValueStore& store = world.store();
  std::vector<std::string> keys;
  for (const auto& key : store.keys()) {
    if (hasStorePrefix(key)) keys.push_back(key);
  }
  // The store's own key order differs between hosts; the file does not.
  std::stable_sort(keys.begin(), keys.end());
  Json data = Json::object();
  for (const auto& key : keys) {
    if (auto text = store.get(key)) data[key] = *text;
  }
  std::int64_t now = world.nowMs();
  std::string stamp = formatIsoTime(now);
  Json file = Json::object();
  file["schemaVersion"] = APP_SCHEMA_VERSION;
  file["exportedAt"] = stamp;
  file["data"] = std::move(data);

  ExportFile out;
  out.fileName = "korvane-backup-" + stamp.substr(0, 10) + ".json";
  out.text = storedText(file, 2);
  out.status = "Local data exported.";
  world.effect(EffectKind::Download, {{"fileName", out.fileName}, {"mimeType", "application/json"}, {"text", out.text}});
  showBackupStatus(world, out.status);
  return out;
}

ImportResult importLocalData(World& world, std::string_view text) {
  ImportResult result;
  result.status = "Import failed: invalid Korvane backup.";
  auto file = parseJson(text);
  const Json* data = file ? member(*file, "data") : nullptr;
  if (!data || !data->is_object()) {
    showBackupStatus(world, result.status);
    return result;
  }
  // Values are stored as they come; each reader judges its own. Keys already
  // stored but absent from the file stay, and so do the ones written before
  // a refused write.
  KeyValueStore& store = world.store();
  for (auto it = data->begin(); it != data->end(); ++it) {
    if (!hasStorePrefix(it.key())) continue;
    std::string value = it.value().is_string() ? it.value().get<std::string>() : storedText(it.value());
    if (!store.set(it.key(), value)) {
      showBackupStatus(world, result.status);
      return result;
    }
    result.storedKeys.push_back(it.key());
  }
  migrateStoredData(world);
  applyGlobalSettings(world, readGlobalSettings(world));
  // The imported careers show at once: the story slot list is redrawn with
  // the settings.
  repaintPanels(world, {Panel::Settings, Panel::StorySlots});
  result.ok = true;
  result.status = "Backup imported successfully.";
  showBackupStatus(world, result.status);
  return result;
}

}  // namespace korvane
