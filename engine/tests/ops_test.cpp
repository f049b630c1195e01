#include "test_support.h"

namespace korvane {
namespace {

using testing::makeEngine;
using testing::ok;

TEST(OperationTable, BadInputIsRefusedWithAClearError) {
  auto engine = makeEngine();
  struct {
    const char* op;
    Json args;
    const char* error;
  } rows[] = {
      {"launchRockets", Json::object(), "Unknown operation: launchRockets."},
      {"setSpeed", Json::object(), "Missing argument 'speed'."},
      {"setSpeed", {{"speed", 3}}, "Speed must be 0, 1, 2, 4 or 8."},
      {"setSpeed", {{"speed", "fast"}}, "Argument 'speed' must be a whole number."},
      {"setSpeed", Json::array({1}), "Arguments of setSpeed must be a JSON object."},
      {"tick", {{"count", -1}}, "Argument 'count' must be 0 to 10000000."},
      {"get", {{"pointer", "simTime"}}, "A JSON pointer starts with '/'"},
      {"get", {{"pointer", "/nothingHere"}}, "Nothing at /nothingHere"},
      {"get", {{"pointer", "/incidents/0"}}, "Nothing at /incidents/0"},
      {"get", {{"pointer", "/mapFilters/~2"}}, "Bad escape"},
      {"panel", {{"name", "teapot"}}, "Unknown panel: teapot."},
      {"panel", Json::object(), "Missing argument 'name'."},
  };
  Json before = toJson(engine->state());
  for (const auto& r : rows) {
    Json answer = engine->run(r.op, r.args);
    ASSERT_FALSE(answer["ok"].get<bool>()) << r.op << " " << r.args;
    EXPECT_NE(answer["error"].get<std::string>().find(r.error), std::string::npos) << answer;
  }
  EXPECT_EQ(toJson(engine->state()), before);
  EXPECT_EQ(engine->runText("setSpeed", "{speed: 1"), R"({"ok":false,"error":"Arguments are not valid JSON."})");
}

// A host that builds its arguments in memory (not from text) can nest them
// as deep as it likes; the runner refuses them before copying or journaling
// them (both recursive), as the text readers refuse such text.
TEST(OperationTable, ArgumentsNestedTooDeeplyAreRefusedBeforeAnythingCopiesThem) {
  auto engine = makeEngine();
  auto nested = [](int depth) {
    Json value = "leaf";
    for (int i = 0; i < depth; ++i) {
      Json outer = Json::array();
      outer.push_back(std::move(value));
      value = std::move(outer);
    }
    return value;
  };
  struct {
    int depth;  // of the value under "cad"; the arguments object adds one
    bool refused;
  } rows[] = {{JSON_DEPTH_LIMIT - 1, false}, {JSON_DEPTH_LIMIT, true}, {60000, true}};
  for (const auto& r : rows) {
    Json args = Json::object();
    args["cad"] = nested(r.depth);
    Json answer = engine->run("saveCad", args);
    std::string error = answer.value("error", "");
    EXPECT_EQ(error == "Arguments of saveCad nest too deeply.", r.refused) << r.depth << ": " << error;
    answer = engine->frame("saveCad", args);
    EXPECT_EQ(answer.value("error", "") == "Arguments of saveCad nest too deeply.", r.refused) << r.depth;
  }
}

TEST(OperationTable, GetReadsThroughJsonPointers) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"services", {"POLICE"}}});
  ok(*engine, "startShift");
  EXPECT_EQ(ok(*engine, "get", {{"pointer", "/simTime"}}), 68400);
  EXPECT_EQ(ok(*engine, "get", {{"pointer", "/enabledServices/0"}}), "POLICE");
  EXPECT_EQ(ok(*engine, "get", {{"pointer", "/hospitals/2/short"}}), "SMH");
  EXPECT_EQ(ok(*engine, "get", {{"pointer", "/stats/callsReceived"}}), 0);
  EXPECT_FALSE(ok(*engine, "get", {{"pointer", "/stats"}}).contains("redials"));
  EXPECT_EQ(ok(*engine, "get", {{"pointer", "/workstationIdentity/stationId"}}), "LOCAL-001");
  Json whole = ok(*engine, "get", {{"pointer", ""}});
  EXPECT_EQ(whole.begin().key(), "mode");
  EXPECT_TRUE(whole.contains("_log"));
}

TEST(OperationTable, TopBarShowsTheClocksAndTheActiveSpeed) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"scenario", "storm"}});
  ok(*engine, "startShift");
  ok(*engine, "setSpeed", {{"speed", 4}});
  ok(*engine, "tick", {{"count", 30}});
  Json bar = ok(*engine, "panel", {{"name", "topbar"}});
  EXPECT_EQ(bar["simClock"], "19:00:30");
  EXPECT_EQ(bar["shiftClock"], "00:30");
  EXPECT_EQ(bar["gameMode"], "SCENARIO • STORM");
  std::vector<std::string> labels, active;
  for (const auto& b : bar["speedButtons"]) {
    labels.push_back(b["label"]);
    if (b["active"].get<bool>()) active.push_back(b["label"]);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"PAUSE", "1×", "2×", "4×", "8×"}));
  EXPECT_EQ(active, (std::vector<std::string>{"4×"}));
  ok(*engine, "finishShift");
  EXPECT_EQ(ok(*engine, "panel", {{"name", "topbar"}})["engineBadge"], "SHIFT COMPLETE");
}

TEST(OperationTable, DedicatedServerHoldsTheClock) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom");
  ok(*engine, "startShift");
  engine->world().state.dedicatedMode = true;
  Json answer = engine->run("setSpeed", {{"speed", 8}});
  EXPECT_EQ(engine->state().speed, 0);
  ASSERT_FALSE(answer["effects"].empty());
  EXPECT_EQ(answer["effects"][0]["text"], "Simulation time is controlled by the dedicated server.");
}

TEST(OperationTable, AdvanceRealNeedsTheManualClock) {
  auto created = Engine::create(testing::catalogueText(), {});
  ASSERT_TRUE(created.engine);
  Json answer = created.engine->run("advanceReal", {{"ms", 100}});
  EXPECT_FALSE(answer["ok"].get<bool>());
  EXPECT_NE(answer["error"].get<std::string>().find("manual clock"), std::string::npos);
}

TEST(Determinism, SameSeedAndOperationsGiveTheSameSignature) {
  auto play = [](std::uint64_t seed) {
    auto engine = makeEngine(seed);
    ok(*engine, "prepareCustom", {{"scenario", "hospital"}});
    ok(*engine, "startShift");
    ok(*engine, "setSpeed", {{"speed", 8}});
    ok(*engine, "tick", {{"count", 500}});
    return engine->signature();
  };
  EXPECT_EQ(play(7), play(7));
  EXPECT_NE(play(7), play(8));
  EXPECT_EQ(play(7).size(), 16u);
}

}  // namespace
}  // namespace korvane
