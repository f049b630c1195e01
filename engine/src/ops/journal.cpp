// The journal of accepted operations, its JSON-lines form and its replay.
#include "korvane/journal.h"

#include "korvane/catalogue.h"
#include "korvane/ops.h"
#include "ops/journal_ports.h"

namespace korvane {

constexpr int JOURNAL_FORMAT = 1;

Json toJson(const JournalEntry& e) {
  Json j = {{"seq", e.seq},         {"simTime", e.simTime}, {"realMs", e.realMs},
            {"station", e.station}, {"op", e.op},           {"args", e.args}};
  if (e.inner) j["inner"] = true;
  if (!e.store.is_null()) j["store"] = e.store;
  return j;
}

void Journal::append(JournalEntry entry) {
  entry.seq = ++count_;
  // Store reads belong to the outer operation, which a replay runs.
  if (!entry.inner && !pendingReads_.empty()) {
    entry.store = std::move(pendingReads_);
    pendingReads_ = Json::object();
  }
  if (entries_.size() < LIMIT && complete_) {
    entries_.push_back(std::move(entry));
  } else {
    complete_ = false;
  }
}

void Journal::noteStoreRead(std::string_view key, const std::optional<std::string>& value) {
  pendingReads_[std::string(key)] = value ? Json(*value) : Json(nullptr);
}

std::string catalogueIdentity(const Catalogue& catalogue) { return fnv1aHex(catalogue.document().dump()); }

std::string journalText(const World& world) {
  std::string text;
  if (!world.journal) return text;
  const Journal& journal = *world.journal;
  Json header = {{"journal", JOURNAL_FORMAT},
                 {"seed", journal.seed()},
                 {"catalogue", catalogueIdentity(world.catalogue())},
                 {"clock", journal.hostClock() ? "host" : "manual"},
                 {"startMs", journal.startMs()},
                 {"entries", journal.count()},
                 {"complete", journal.complete()}};
  text += header.dump() + "\n";
  for (const auto& entry : journal.entries()) text += toJson(entry).dump() + "\n";
  return text;
}

namespace {

ReplayResult replayFailure(std::string text) {
  ReplayResult r;
  r.error = std::move(text);
  return r;
}

}  // namespace

ReplayResult replayJournal(std::string_view catalogueText, std::string_view text) {
  std::size_t lineEnd = text.find('\n');
  auto header = parseJson(text.substr(0, lineEnd));
  if (!header || !header->is_object() || getNumber(*header, "journal", 0) != JOURNAL_FORMAT) {
    return replayFailure("The first line is not a journal header.");
  }
  if (!getBool(*header, "complete", false)) {
    return replayFailure("The journal is incomplete: it outgrew its limit and cannot replay the shift.");
  }
  const Json* seed = member(*header, "seed");
  const Json* startMs = member(*header, "startMs");
  if (!seed || !seed->is_number_unsigned() || !startMs || !startMs->is_number_integer()) {
    return replayFailure("The journal header needs a seed and startMs.");
  }
  const bool hostClock = getString(*header, "clock") == "host";
  EngineOptions options;
  options.seed = seed->get<std::uint64_t>();
  SettableClock* settable = nullptr;
  std::unique_ptr<RealClock> clock;
  if (hostClock) {
    auto owned = std::make_unique<SettableClock>(startMs->get<std::int64_t>());
    settable = owned.get();
    clock = std::move(owned);
  } else {
    options.manualClockMs = startMs->get<std::int64_t>();
  }
  auto made = Engine::create(catalogueText, options, std::move(clock));
  if (!made.engine) return replayFailure(made.error);
  Engine& engine = *made.engine;
  if (catalogueIdentity(engine.world().catalogue()) != getString(*header, "catalogue")) {
    return replayFailure("The journal was made with another catalogue.");
  }

  ReplayResult result;
  std::uint64_t expected = 0;
  struct Recorded {
    std::uint64_t seq;
    std::string station, op;
    Json args;
    bool inner;
  };
  std::vector<Recorded> recorded;
  while (lineEnd != std::string_view::npos && lineEnd + 1 < text.size()) {
    std::size_t start = lineEnd + 1;
    lineEnd = text.find('\n', start);
    std::string_view line = text.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto entry = parseJson(line);
    std::string where = "Journal entry " + std::to_string(expected + 1);
    if (!entry || !entry->is_object()) return replayFailure(where + " is not a JSON object.");
    const Json* seq = member(*entry, "seq");
    const Json* realMs = member(*entry, "realMs");
    const Json* op = member(*entry, "op");
    if (!seq || !seq->is_number_unsigned() || seq->get<std::uint64_t>() != ++expected) {
      return replayFailure(where + " is out of sequence.");
    }
    if (!realMs || !realMs->is_number_integer() || !op || !op->is_string()) {
      return replayFailure(where + " needs realMs and op.");
    }
    if (const Json* reads = member(*entry, "store"); reads && reads->is_object()) {
      for (auto it = reads->begin(); it != reads->end(); ++it) {
        engine.restoreStoreValue(it.key(), it.value().is_string() ? std::optional<std::string>(it.value().get<std::string>())
                                                                  : std::nullopt);
      }
    }
    std::int64_t ms = realMs->get<std::int64_t>();
    if (settable) {
      settable->set(ms);
    } else if (ManualClock* manual = engine.world().manualClock()) {
      manual->advance(ms - manual->nowMs());
    }
    const Json* args = member(*entry, "args");
    recorded.push_back({expected, getString(*entry, "station"), op->get<std::string>(),
                        args ? *args : Json::object(), getBool(*entry, "inner", false)});
    // An inner entry is run again by the operation that follows it.
    if (recorded.back().inner) continue;
    Json answer = engine.run(op->get<std::string>(), args ? *args : Json::object());
    if (!getBool(answer, "ok", false)) {
      return replayFailure(where + " (" + op->get<std::string>() + ") was refused: " + getString(answer, "error"));
    }
  }
  const Json* count = member(*header, "entries");
  if (!count || !count->is_number_unsigned() || count->get<std::uint64_t>() != expected) {
    return replayFailure("The journal holds " + std::to_string(expected) + " entries; its header says " +
                         header->value("entries", Json(0)).dump() + ".");
  }
  // The replay must have made the same entries, inner ones included, in order.
  const std::vector<JournalEntry>& ran = engine.world().journal->entries();
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const Recorded& r = recorded[i];
    bool same = i < ran.size() && ran[i].op == r.op && ran[i].station == r.station && ran[i].args == r.args &&
                ran[i].inner == r.inner;
    if (!same) {
      std::string replayed = i < ran.size() ? ran[i].op + " from " + ran[i].station : std::string("nothing");
      return replayFailure("The replay diverged at journal entry " + std::to_string(r.seq) + ": the shift ran " +
                           r.op + " from " + r.station + ", the replay " + replayed + ".");
    }
  }
  if (ran.size() != recorded.size()) {
    return replayFailure("The replay diverged: it made " + std::to_string(ran.size()) + " journal entries, the shift " +
                         std::to_string(recorded.size()) + ".");
  }
  result.ok = true;
  result.entries = expected;
  result.signature = engine.signature();
  return result;
}

}  // namespace korvane
