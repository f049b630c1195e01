/*
 * Drives the owner operations through the engine's run call and checks both the answer and the
 * incident itself. Each case starts from a fresh OwnerDesk holding one spawned call, and the
 * target is either the selected incident or the one named by incidentId. Viewing has to leave
 * nothing behind, while forcing a deterioration or dropping the caller has to change the incident,
 * and those two are refused to a workstation that is not the host.
 */
#include "korvane/calls.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::HandPlacedDesk;
using testing::ok;

// A running ambulance shift with one call of the given script.
struct OwnerDesk : HandPlacedDesk {
  std::string id;
  explicit OwnerDesk(const char* key) : HandPlacedDesk({"AMBULANCE"}) {
    id = ok(*engine, "spawnIncident", {{"forcedKey", key}})["incidentId"].get<std::string>();
    // Empties the queue of what the spawn left there, so effects seen later come from the
    // operations under test.
    world().drainEffects();
  }
  // Looked up afresh on each call, so no pointer into the incident list is kept across operations
  // that may change it. The id must still exist, as the result is dereferenced unchecked.
  Incident& inc() { return *findIncident(s(), id); }
  Json run(const char* op, const Json& args = Json::object()) { return engine->run(op, args); }
};

TEST(OwnerTools, ViewTrueStateShowsTheHiddenRecordOfTheSelectedIncident) {
  OwnerDesk desk("stroke");
  // Spawning does not select the call, so without an incidentId there is no target yet.
  EXPECT_EQ(desk.run("ownerViewTrueState")["error"], "No incident is selected.");
  EXPECT_EQ(desk.run("ownerViewTrueState", {{"incidentId", "AMB-99999"}})["error"], "Unknown incident: AMB-99999.");

  ok(*desk.engine, "selectIncident", {{"id", desk.id}});
  Json view = ok(*desk.engine, "ownerViewTrueState");
  const Incident& inc = desk.inc();
  EXPECT_EQ(view["id"], desk.id);
  EXPECT_EQ(view["service"], "AMBULANCE");
  EXPECT_EQ(view["expectedType"], inc.expectedType);
  EXPECT_EQ(view["expectedPriority"], inc.expectedPriority);
  EXPECT_EQ(view["truth"], Json(inc.truth));
  EXPECT_EQ(view["deterioration"]["after"], inc.deterioration->after);
  EXPECT_EQ(view["deteriorated"], false);
  EXPECT_EQ(view["gatewayPending"], false);
  EXPECT_TRUE(view["duplicateOf"].is_null());
  EXPECT_TRUE(view["callbackOf"].is_null());
  // Only the presence of these keys is checked, so a null value passes too.
  for (const char* key : {"routingService", "proceduralRisk", "callerPersonality", "evolutionPlan", "policeMeta",
                          "fireMeta"}) {
    EXPECT_TRUE(view.contains(key)) << key;
  }
  // Looking changes nothing.
  EXPECT_TRUE(desk.world().drainEffects().empty());
}

TEST(OwnerTools, ForcedDeteriorationTakesTheScriptedPathOrMakesTheCallCritical) {
  {
    // A live caller with a scripted deterioration reports it on the line at once,
    // long before it is due and even when it has been through it already.
    OwnerDesk desk("stroke");
    ok(*desk.engine, "selectIncident", {{"id", desk.id}});
    // A known priority, so the last check in this block can tell that the script's value reached
    // expectedPriority.
    desk.inc().deterioration->priority = "High";  // the shipped scripts keep theirs
    desk.inc().deteriorated = true;
    Json result = ok(*desk.engine, "ownerForceDeterioration");
    EXPECT_EQ(result["message"], "Forced the configured deterioration path for " + desk.id + ".");
    EXPECT_TRUE(desk.inc().deteriorated);
    EXPECT_EQ(desk.inc().status, "CALL ACTIVE • CONDITION CHANGED");
    EXPECT_EQ(desk.inc().conversation.back().second, "UPDATE: " + desk.inc().deterioration->callback);
    EXPECT_EQ(desk.inc().expectedPriority, "High");
  }
  {
    // No script: Critical, with the test marked in the truth and the timeline.
    OwnerDesk desk("fall");
    ASSERT_FALSE(desk.inc().deterioration.has_value());
    // Counted before the operation, to show that exactly one line is added to the truth.
    std::size_t truths = desk.inc().truth.size();
    Json result = ok(*desk.engine, "ownerForceDeterioration", {{"incidentId", desk.id}});
    EXPECT_EQ(result["message"], "No authored deterioration existed, so " + desk.id + " was forced to Critical for testing.");
    const Incident& inc = desk.inc();
    EXPECT_EQ(inc.expectedPriority, "Critical");
    EXPECT_TRUE(inc.deteriorated);
    ASSERT_EQ(inc.truth.size(), truths + 1);
    EXPECT_EQ(inc.truth.back(), "SYSTEM OWNER TEST: forced deterioration.");
    EXPECT_EQ(inc.worldTimeline.back().kind, "evolution");
    EXPECT_EQ(inc.worldTimeline.back().text, "System Owner forced a test deterioration.");
  }
}

TEST(OwnerTools, DisconnectCallerEndsTheLineWithTheTestReason) {
  OwnerDesk desk("fall");
  EXPECT_EQ(desk.run("ownerDisconnectCaller")["error"], "Select an incident first.");
  EXPECT_EQ(desk.run("ownerForceDeterioration")["error"], "Select an incident first.");
  ok(*desk.engine, "selectIncident", {{"id", desk.id}});
  Json result = ok(*desk.engine, "ownerDisconnectCaller");
  EXPECT_EQ(result["message"], "Caller on " + desk.id + " disconnected for testing.");
  const Incident& inc = desk.inc();
  EXPECT_EQ(inc.lineState, LineState::Disconnected);
  EXPECT_TRUE(inc.ended);
  EXPECT_EQ(inc.conversation.back(), std::make_pair(std::string("system"),
                                                    std::string("System Owner test: caller disconnected.")));
  EXPECT_EQ(inc.worldTimeline.back().text, "System Owner test: caller disconnected.");
}

TEST(OwnerTools, SharedShiftWorkstationsMayOnlyLook) {
  const std::string refusal = "World mutation tools are available only on the authoritative host workstation.";
  // Dedicated mode and the guest role are tried one at a time, so each is shown to bring the
  // refusal by itself.
  for (bool dedicated : {false, true}) {
    OwnerDesk desk("fall");
    if (dedicated) desk.s().dedicatedMode = true;
    else desk.s().multiplayerRole = MultiplayerRole::Guest;
    // Naming the incident rules out a missing selection as the cause of the error.
    Json args = {{"incidentId", desk.id}};
    EXPECT_EQ(desk.run("ownerForceDeterioration", args)["error"], refusal);
    EXPECT_EQ(desk.run("ownerDisconnectCaller", args)["error"], refusal);
    EXPECT_EQ(ok(*desk.engine, "ownerViewTrueState", args)["id"], desk.id);
    // The refusal has to come before any change: the call is neither deteriorated nor cut off.
    EXPECT_FALSE(desk.inc().deteriorated);
    EXPECT_NE(desk.inc().lineState, LineState::Disconnected);
  }
}

}  // namespace
}  // namespace korvane
