// The Intelligent Routing Protocol: neighbouring control centres answer
// waiting 999 calls when the local queue is under pressure.
#include <algorithm>
#include <cstdint>

#include "calls/call_support.h"
#include "korvane/calls.h"
#include "korvane/catalogue.h"

namespace korvane {
namespace {

struct Protocol {
  std::string name = "Intelligent Routing Protocol";
  double queueThreshold = 4;
  double oldestWaitSeconds = 75;
};

Protocol protocol(const Catalogue& catalogue) {
  Protocol p;
  if (const Json* record = member(catalogue.dataset("neighbours"), "protocol")) {
    p.name = getString(*record, "name", p.name);
    p.queueThreshold = getNumber(*record, "queueThreshold", p.queueThreshold);
    p.oldestWaitSeconds = getNumber(*record, "oldestWaitSeconds", p.oldestWaitSeconds);
  }
  return p;
}

bool waiting(const Incident& inc) { return !inc.closed && !inc.answered && !inc.remoteHandled && !inc.abandoned; }

double load(const Json& centre) { return getNumber(centre, "load"); }
double capacity(const Json& centre) { return getNumber(centre, "capacity"); }
// Loads are whole numbers of calls.
void setLoad(Json& centre, double value) { centre["load"] = static_cast<std::int64_t>(std::max(0.0, value)); }

}  // namespace

void updateIntelligentRouting(World& world, double dt) {
  (void)dt;  // the chances scale with the speed, as the step's length does
  GameState& s = world.state;
  const Protocol p = protocol(world.catalogue());

  int waitingCount = 0;
  double oldestWait = 0;
  const Incident* longest = nullptr;
  for (const auto& inc : s.incidents) {
    if (!waiting(inc)) continue;
    ++waitingCount;
    oldestWait = std::max(oldestWait, s.shiftElapsed - inc.createdAt);
    if (!longest || inc.createdAt < longest->createdAt) longest = &inc;
  }

  // 1. Switched on by queue pressure once per shift; a player who switches
  //    it off again keeps it off.
  if (!s.intelligentRouting && !s.autoRoutingActivated &&
      (waitingCount >= p.queueThreshold || oldestWait >= p.oldestWaitSeconds)) {
    s.intelligentRouting = true;
    s.autoRoutingActivated = true;
    calls::repaint(world, {Panel::Network});
    world.showBanner(p.name + " automatically activated due to queue pressure.");
    world.addLog(calls::upperAscii(p.name) + " AUTO-ACTIVATED");
  }
  // 2.
  if (!s.intelligentRouting || !s.neighbourCentres.is_array()) return;

  // 3. Centres finish calls they hold.
  for (auto& centre : s.neighbourCentres) {
    if (load(centre) <= 0) continue;
    if (world.random() < 0.002 * s.speed) setLoad(centre, load(centre) - 1);
    centre["status"] = load(centre) >= capacity(centre) ? "BUSY" : "AVAILABLE";
  }

  // 4. A free centre, lowest load first and catalogue order among equals.
  Json* free = nullptr;
  for (auto& centre : s.neighbourCentres) {
    if (load(centre) < capacity(centre) && (!free || load(centre) < load(*free))) free = &centre;
  }
  if (!free || !longest) return;

  // 5. It takes the longest-waiting call; dispatch stays with the local desk.
  if (world.random() >= 0.035 * s.speed) return;
  Incident& inc = *findIncident(s, longest->id);
  const std::string name = getString(*free, "name");
  setLoad(*free, load(*free) + 1);
  inc.remoteHandled = true;
  inc.answered = true;
  inc.status = "REMOTE HANDLED — " + name;
  inc.selectedType = inc.expectedType;
  inc.selectedPriority = inc.expectedPriority;
  inc.cad = "REMOTE CENTRE CAD: " + inc.opener + " Patient " + inc.patient + ", age " + calls::displayValue(inc.age) + ".";
  if (s.stats) s.stats->remoteHandled++;
  world.addLog(inc.id + " ANSWERED BY " + calls::upperAscii(name) + " — CAD PASSED TO LOCAL DISPATCH");
  world.showBanner(name + " has answered " + inc.id + "; local dispatch responsibility retained.");
  calls::repaint(world, {Panel::Network, Panel::Queue});
}

void toggleIntelligentRouting(World& world) {
  GameState& s = world.state;
  s.intelligentRouting = !s.intelligentRouting;
  calls::repaint(world, {Panel::Network});
  world.addLog(std::string("INTELLIGENT ROUTING ") + (s.intelligentRouting ? "ACTIVATED" : "DEACTIVATED") + " BY CONTROL");
  world.showBanner(std::string("Intelligent Routing Protocol ") + (s.intelligentRouting ? "ON" : "OFF") + ".");
}

}  // namespace korvane
