/*
 * Builds an engine from catalogue text and options, and answers operations given as text. Creation
 * loads the catalogue, chooses a manual or a host clock, wraps the store so that its reads reach
 * the journal, and hands all of it to the world. The world owns the clock and the store, while the
 * engine keeps plain pointers to the wrappers it must still reach. A catalogue that fails to load
 * gives a null engine and the error text.
 */
#include "korvane/catalogue.h"
#include "korvane/ops.h"
#include "ops/journal_ports.h"
#include "ops/text_call.h"

namespace korvane {
namespace {

// A host clock that never moves: the default when none is injected.
class FixedClock final : public RealClock {
 public:
  std::int64_t nowMs() override { return 0; }
};

}  // namespace

Engine::Created Engine::create(std::string_view catalogueText, const EngineOptions& options,
                               std::unique_ptr<RealClock> hostClock, std::unique_ptr<KeyValueStore> store) {
  auto loaded = Catalogue::load(catalogueText);
  if (!loaded.ok()) return {nullptr, loaded.error};
  ManualClock* manual = nullptr;
  StampedClock* stamped = nullptr;
  std::unique_ptr<RealClock> clock;
  if (options.manualClockMs) {
    auto owned = std::make_unique<ManualClock>(*options.manualClockMs);
    // Taken before the move, since the world will hold the clock only as a RealClock. `manual`
    // stays null on the host path.
    manual = owned.get();
    clock = std::move(owned);
  } else {
    if (!hostClock) hostClock = std::make_unique<FixedClock>();
    auto owned = std::make_unique<StampedClock>(std::move(hostClock));
    stamped = owned.get();
    clock = std::move(owned);
  }
  // The start time must be read here, before the clock is moved into the world.
  auto journal = std::make_shared<Journal>(options.seed, clock->nowMs(), manual == nullptr);
  if (!store) store = std::make_unique<MemoryStore>();
  auto journaled = std::make_unique<JournaledStore>(std::move(store), journal);
  JournaledStore* journaledStore = journaled.get();
  auto world = std::make_unique<World>(loaded.catalogue, std::make_unique<SeededRandom>(options.seed),
                                       std::move(clock), std::move(journaled));
  world->setManualClock(manual);
  world->journal = std::move(journal);
  std::unique_ptr<Engine> engine(new Engine(std::move(world)));
  engine->stampedClock_ = stamped;
  engine->store_ = journaledStore;
  return {std::move(engine), ""};
}

void Engine::restoreStoreValue(std::string_view key, const std::optional<std::string>& value) {
  store_->restore(key, value);
}

std::string Engine::runText(std::string_view op, std::string_view argsJson) {
  return answerText(argsJson, [&](const Json& args) { return run(op, args); });
}

}  // namespace korvane
