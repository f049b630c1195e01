// The page's frame: panel names at the JSON edge, dirty marks kept by the
// engine, and one answer per operation with the views and the due delays.
#include <algorithm>

#include "korvane/journal.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::makeEngine;
using testing::ok;

std::vector<std::string> viewNames(const Json& answer) {
  std::vector<std::string> names;
  for (const auto& [name, view] : answer["views"].items()) names.push_back(name);
  return names;
}

TEST(PanelNames, TheEnumAndThePanelTableAgree) {
  const auto& table = panelNames();
  for (const auto& name : table) {
    auto panel = panelFromName(name);
    ASSERT_TRUE(panel) << name << " has no Panel";
    EXPECT_EQ(panelName(*panel), name);
  }
  for (std::size_t i = 0; i < PANEL_COUNT; ++i) {
    auto panel = static_cast<Panel>(i);
    if (panel == Panel::Clocks || panel == Panel::All) continue;
    std::string name(panelName(panel));
    EXPECT_NE(std::find(table.begin(), table.end(), name), table.end()) << name << " is not in the panel table";
  }
  EXPECT_FALSE(panelFromName("Queue"));
  EXPECT_EQ(effectKindName(EffectKind::DurationTableRequest), "durationTableRequest");
}

TEST(DirtyPanels, RepaintsMergeIntoOneEffectAndMarkWhatIsDrawnWithThem) {
  auto engine = makeEngine();
  World& world = engine->world();
  world.drainEffects();
  world.clearDirty(PanelSet().set());
  world.effect(EffectKind::Audio, {{"cue", "call"}});
  world.repaint({Panel::Cad});
  world.repaint({Panel::Cad, Panel::Clocks});
  Json effects = world.drainEffects();
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0], (Json{{"kind", "audio"}, {"cue", "call"}}));
  EXPECT_EQ(effects[1], (Json{{"kind", "repaint"}, {"panels", {"cad", "clocks"}}}));
  PanelSet expected;
  for (Panel p : {Panel::Cad, Panel::Capability, Panel::Destination, Panel::Topbar}) {
    expected.set(static_cast<std::size_t>(p));
  }
  EXPECT_EQ(world.dirtyPanels(), expected);
  // Draining the outbox leaves the marks to the next frame.
  EXPECT_EQ(world.dirtyPanels(), expected);
}

TEST(Frame, HandsOverTheWatchedPanelsThatChangedOnce) {
  auto engine = makeEngine();
  ASSERT_FALSE(engine->watchPanels(Json::array({"topbar", "queue", "report"})));
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  Json start = engine->frame("startShift", Json::object());
  ASSERT_TRUE(start["ok"].get<bool>()) << start.dump();
  // "all" is the game screen: the report is not part of it.
  EXPECT_EQ(viewNames(start), (std::vector<std::string>{"topbar", "queue"}));
  EXPECT_EQ(start["views"]["queue"], ok(*engine, "panel", {{"name", "queue"}}));
  EXPECT_EQ(viewNames(engine->frame("get", {{"pointer", "/running"}})), std::vector<std::string>{});
  // A step at 8x moves the clock on the top bar (a view that reads the same is left out).
  EXPECT_EQ(viewNames(engine->frame("setSpeed", {{"speed", 8}})), std::vector<std::string>{"topbar"});
  EXPECT_EQ(viewNames(engine->frame("gameTick", Json::object())), std::vector<std::string>{"topbar"});
  // A plain run leaves the marks for the page's next frame.
  ok(*engine, "finishShift");
  EXPECT_EQ(viewNames(engine->frame("get", {{"pointer", "/running"}})), (std::vector<std::string>{"report"}));
}

TEST(Frame, LeavesOutAViewThatReadsAsTheOneLastHandedOver) {
  auto engine = makeEngine();
  ASSERT_FALSE(engine->watchPanels(Json::array({"topbar", "queue"})));
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  ASSERT_EQ(viewNames(engine->frame("startShift", Json::object())), (std::vector<std::string>{"topbar", "queue"}));
  // Marked but the same: nothing to draw, and the mark is spent.
  engine->world().repaint({Panel::Queue});
  EXPECT_EQ(viewNames(engine->frame("get", {{"pointer", "/running"}})), std::vector<std::string>{});
  // A change is handed over, as text too, the same as the panel reads.
  Json spawned = parseJson(engine->frameText("spawnIncident", "{}")).value_or(Json());
  ASSERT_TRUE(spawned.value("ok", false)) << spawned.dump();
  EXPECT_EQ(viewNames(spawned), std::vector<std::string>{"queue"});
  EXPECT_EQ(spawned["views"]["queue"], ok(*engine, "panel", {{"name", "queue"}}));
  EXPECT_EQ(spawned["views"]["queue"]["count"], 1);
  EXPECT_EQ(viewNames(parseJson(engine->frameText("get", R"({"pointer":"/running"})")).value_or(Json())),
            std::vector<std::string>{});
  // A redraw hands over every panel it names, changed or not.
  EXPECT_EQ(viewNames(engine->frame("redraw", {{"panels", {"queue"}}})), std::vector<std::string>{"queue"});
  Json redrawn = parseJson(engine->frameText("redraw", R"({"panels":["all"]})")).value_or(Json());
  EXPECT_EQ(viewNames(redrawn), (std::vector<std::string>{"topbar", "queue"}));
  EXPECT_EQ(redrawn["views"]["queue"]["count"], 1);
  // A refusal still answers its views, as an object.
  Json refused = parseJson(engine->frameText("selectIncident", R"({"id":"INC-NONE"})")).value_or(Json());
  EXPECT_FALSE(refused.value("ok", true));
  EXPECT_TRUE(refused["views"].is_object());
}

TEST(Frame, FiresTheDueDelaysAsThePumpOperationAndSaysWhenTheNextFallsDue) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  Json start = engine->frame("startShift", Json::object());
  // The live map starts 50 ms later; nothing is due yet, so nothing is pumped.
  EXPECT_EQ(start["pump"], (Json{{"nowMs", testing::TEST_EPOCH_MS}, {"nextDueMs", testing::TEST_EPOCH_MS + 50}}));
  engine->world().manualClock()->advance(60);
  Json speed = engine->frame("setSpeed", {{"speed", 2}});
  EXPECT_EQ(speed["pump"]["nextDueMs"], Json(nullptr));
  bool mapStarted = std::any_of(speed["effects"].begin(), speed["effects"].end(), [](const Json& e) {
    return e["kind"] == "map" && e["action"] == "init";
  });
  EXPECT_TRUE(mapStarted) << speed.dump();
  // The journal reads as if the page had pumped on its own: the pump is an entry of its own.
  const auto& entries = engine->world().journal->entries();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[entries.size() - 2].op, "setSpeed");
  EXPECT_EQ(entries.back().op, "pump");
  // A pure read leaves no effects and pumps nothing.
  EXPECT_FALSE(engine->frame("get", {{"pointer", "/speed"}}).contains("pump"));
}

TEST(Frame, WatchingOnlyPanelsOfTheTable) {
  auto engine = makeEngine();
  ASSERT_FALSE(engine->watchPanels(Json::array({"queue"})));
  for (const Json& names : {Json::array({"queue", "noSuchPanel"}), Json::array({"all"}), Json::array({"clocks"}),
                            Json::array({7}), Json("queue")}) {
    EXPECT_TRUE(engine->watchPanels(names)) << names.dump();
  }
  PanelSet queue;
  queue.set(static_cast<std::size_t>(Panel::Queue));
  EXPECT_EQ(engine->watchedPanels(), queue) << "a refused list leaves the watched set as it was";
}

}  // namespace
}  // namespace korvane
