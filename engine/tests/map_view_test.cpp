// The live map's panel and operations: what the map settings say after a
// save the store refused, and the address search marker across shifts.
#include <string>

#include "korvane/persist.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::catalogueText;
using testing::ok;

constexpr const char* MAP_SETTINGS_KEY = "qk_cc_map_settings_v1";

// A store that refuses every write once it is full (a browser store at its
// quota, or one the browser blocks).
class FillingStore final : public KeyValueStore {
 public:
  std::optional<std::string> get(std::string_view key) const override { return inner_.get(key); }
  bool set(std::string_view key, std::string_view value) override { return !full && inner_.set(key, value); }
  void remove(std::string_view key) override { inner_.remove(key); }
  std::vector<std::string> keys() const override { return inner_.keys(); }

  bool full = false;

 private:
  MemoryStore inner_;
};

struct MapDesk {
  FillingStore* store = nullptr;
  std::unique_ptr<Engine> engine;

  MapDesk() {
    auto owned = std::make_unique<FillingStore>();
    store = owned.get();
    auto made = Engine::create(catalogueText(), {1, testing::TEST_EPOCH_MS}, nullptr, std::move(owned));
    EXPECT_TRUE(made.engine) << made.error;
    engine = std::move(made.engine);
  }
  Json panel(const char* name) {
    std::string error;
    return buildPanel(engine->world(), name, error).value_or(Json());
  }
  bool hasMarker(std::string_view key) {
    const Json view = panel("map");  // held: a loop over a temporary's member would dangle
    for (const auto& row : view["markers"]) {
      if (row[0] == key) return true;
    }
    return false;
  }
};

std::vector<std::string> effectTexts(const Json& answer, std::string_view kind) {
  std::vector<std::string> out;
  for (const auto& e : answer["effects"]) {
    if (e["kind"] == kind) out.push_back(e.value("text", ""));
  }
  return out;
}

bool hasEffect(const Json& answer, std::string_view kind) {
  for (const auto& e : answer["effects"]) {
    if (e["kind"] == kind) return true;
  }
  return false;
}

TEST(MapSettings, ARefusedWriteIsReportedAndChangesNothing) {
  MapDesk d;
  Json saved = d.engine->run("saveMapSettings", {{"geocoderUrl", "https://photon.example/api"}});
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  EXPECT_EQ(effectTexts(saved, "banner"), std::vector<std::string>{"Map settings saved."});
  EXPECT_TRUE(hasEffect(saved, "mapSettings"));
  const std::string stored = d.store->get(MAP_SETTINGS_KEY).value_or("");

  d.store->full = true;
  Json refused = d.engine->run("saveMapSettings", {{"geocoderUrl", "https://other.example/api"}});
  ASSERT_TRUE(refused["ok"].get<bool>()) << refused.dump();
  EXPECT_EQ(refused["result"]["saved"], false);
  EXPECT_EQ(effectTexts(refused, "banner"),
            std::vector<std::string>{"The local store is full: the map settings could not be saved."});
  // The live map keeps what the next load will read, and the page still shows it.
  EXPECT_FALSE(hasEffect(refused, "mapSettings"));
  EXPECT_EQ(d.store->get(MAP_SETTINGS_KEY), stored);
  EXPECT_EQ(d.panel("mapSettings")["values"]["geocoderUrl"], "https://photon.example/api");
}

TEST(AddressSearch, TheSearchMarkerStaysWithItsShift) {
  MapDesk d;
  ok(*d.engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  ok(*d.engine, "startShift");
  ok(*d.engine, "selectSearchResult", {{"name", "Temple Meads"}, {"lat", 51.449}, {"lon", -2.581}});
  EXPECT_TRUE(d.engine->world().state.searchMarker.is_object());
  EXPECT_TRUE(d.hasMarker("search:result"));

  ok(*d.engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  ok(*d.engine, "startShift");
  EXPECT_TRUE(d.engine->world().state.searchMarker.is_null());
  EXPECT_FALSE(d.hasMarker("search:result"));
}

}  // namespace
}  // namespace korvane
