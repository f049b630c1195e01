// The journal of accepted operations, its JSON-lines form and its replay.
#include "korvane/journal.h"

#include "korvane/catalogue.h"
#include "korvane/ops.h"
#include "ops/journal_ports.h"

namespace korvane {

// Written into each header and compared at replay, which refuses a journal with another number.
constexpr int JOURNAL_FORMAT = 1;

// `inner` and `store` are written only when they carry something; the reader accepts an entry
// without them.
Json toJson(const JournalEntry& e) {
  Json j = {{"seq", e.seq},         {"simTime", e.simTime}, {"realMs", e.realMs},
            {"station", e.station}, {"op", e.op},           {"args", e.args}};
  if (e.inner) j["inner"] = true;
  if (!e.store.is_null()) j["store"] = e.store;
  return j;
}

// Five fields are required, and `args`, `inner` and `store` may be absent but not of the wrong
// kind. The entry is filled only after all the checks, so the typed reads below cannot meet
// another kind.
std::optional<JournalEntry> journalEntryFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  const Json* seq = member(record, "seq");
  const Json* simTime = member(record, "simTime");
  const Json* realMs = member(record, "realMs");
  const Json* station = member(record, "station");
  const Json* op = member(record, "op");
  const Json* args = member(record, "args");
  const Json* inner = member(record, "inner");
  const Json* store = member(record, "store");
  if (!seq || !seq->is_number_unsigned() || !simTime || !simTime->is_number() || !realMs ||
      !realMs->is_number_integer() || !station || !station->is_string() || !op || !op->is_string() ||
      (args && !args->is_object()) || (inner && !inner->is_boolean()) || (store && !store->is_object())) {
    error = "an entry needs seq, simTime, realMs, station and op of their kinds";
    return std::nullopt;
  }
  JournalEntry entry;
  entry.seq = seq->get<std::uint64_t>();
  entry.simTime = simTime->get<double>();
  entry.realMs = realMs->get<std::int64_t>();
  entry.station = station->get<std::string>();
  entry.op = op->get<std::string>();
  if (args) entry.args = *args;
  entry.inner = inner && inner->get<bool>();
  if (store) entry.store = *store;
  return entry;
}

void Journal::append(JournalEntry entry) {
  // The number is taken even when the entry is not kept, so the count goes on past the limit.
  entry.seq = ++count_;
  // Store reads belong to the outer operation, which a replay runs.
  if (!entry.inner && !pendingReads_.empty()) {
    // Reads noted before an inner entry stay pending until the outer operation is appended, then
    // travel with that one.
    entry.store = std::move(pendingReads_);
    pendingReads_ = Json::object();
  }
  // Once an entry has been dropped, none is added here again, even if room is made later. The kept
  // entries therefore have no gap in them.
  if (entries_.size() < LIMIT && complete_) {
    entries_.push_back(std::move(entry));
  } else {
    complete_ = false;
  }
}

// Puts an earlier engine's entries and segments in front of this engine's own. With 10 carried and
// 3 own entries, the own segment starts at index 10, its entries become 11 to 13 and the count
// becomes 13.
void Journal::carry(const std::vector<JournalSegment>& segments, std::vector<JournalEntry> entries) {
  const std::size_t ownFrom = ownFirst();
  // Worked out from the count and not from the kept entries, so entries dropped at the limit are
  // still counted.
  const std::uint64_t ownCount = count_ - ownFrom;
  JournalSegment own = segments_.back();
  // The own entries must be moved out before `entries_` is replaced below.
  std::vector<JournalEntry> mine(std::make_move_iterator(entries_.begin() + static_cast<std::ptrdiff_t>(ownFrom)),
                                 std::make_move_iterator(entries_.end()));
  entries_ = std::move(entries);
  segments_ = segments;
  own.first = entries_.size();
  segments_.push_back(own);
  count_ = entries_.size() + ownCount;
  for (auto& entry : mine) {
    if (entries_.size() >= LIMIT) {
      complete_ = false;
      break;
    }
    entry.seq = entries_.size() + 1;
    entries_.push_back(std::move(entry));
  }
  earlierLost_ = false;
}

// Drops whatever was carried in and renumbers the rest from 1. With 10 carried and 3 own entries,
// seq runs from 1 to 3 and the count falls from 13 to 3.
void Journal::markEarlierLost() {
  const std::size_t ownFrom = ownFirst();
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(ownFrom));
  for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].seq = i + 1;
  JournalSegment own = segments_.back();
  own.first = 0;
  segments_ = {own};
  count_ -= ownFrom;
  earlierLost_ = true;
}

void Journal::noteStoreRead(std::string_view key, const std::optional<std::string>& value) {
  // Null records that the key was absent, which the replay turns into a removal. A second note for
  // the same key before the next outer entry replaces the first.
  pendingReads_[std::string(key)] = value ? Json(*value) : Json(nullptr);
}

// A hash of the whole serialised document, so the replay can compare catalogues without the
// journal holding one.
std::string catalogueIdentity(const Catalogue& catalogue) { return fnv1aHex(catalogue.document().dump()); }

namespace {

Json segmentLine(std::size_t number, const JournalSegment& segment) {
  return {{"segment", number},
          {"seed", segment.seed},
          {"clock", segment.hostClock ? "host" : "manual"},
          {"startMs", segment.startMs}};
}

}  // namespace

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
  const auto& segments = journal.segments();
  // The header already describes the first segment, so segment lines start with the second.
  std::size_t next = 1;
  const auto& entries = journal.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A loop, because a segment without entries shares its start index with the one after it.
    while (next < segments.size() && segments[next].first == i) {
      text += segmentLine(next + 1, segments[next]).dump() + "\n";
      ++next;
    }
    text += toJson(entries[i]).dump() + "\n";
  }
  return text;
}

namespace {

ReplayResult replayFailure(std::string text) {
  ReplayResult r;
  r.error = std::move(text);
  return r;
}

// One segment's engine during a replay, with the entries it was given.
struct SegmentRun {
  struct Recorded {
    std::uint64_t seq;
    std::string station, op;
    Json args;
    bool inner;
  };
  std::unique_ptr<Engine> engine;
  // Points into the clock that the engine owns. Null when the segment ran on a manual clock.
  SettableClock* settable = nullptr;
  std::vector<Recorded> recorded;
  std::size_t number = 1;
  // The autosave the segment before this one ended with, and whether a
  // recovery of this segment read it.
  std::optional<std::string> previousAutosave;
  bool recovered = false;
};

// Returns an empty string on success, else the refusal. The caller raises `run.number` first,
// since the messages depend on it.
std::string startSegment(SegmentRun& run, std::string_view catalogueText, const Json& line,
                         const std::string& catalogue) {
  const Json* seed = member(line, "seed");
  const Json* startMs = member(line, "startMs");
  if (!seed || !seed->is_number_unsigned() || !startMs || !startMs->is_number_integer()) {
    return run.number == 1 ? "The journal header needs a seed and startMs."
                           : "Journal segment " + std::to_string(run.number) + " needs a seed and startMs.";
  }
  EngineOptions options;
  options.seed = seed->get<std::uint64_t>();
  std::unique_ptr<RealClock> clock;
  run.settable = nullptr;
  if (getString(line, "clock") == "host") {
    auto owned = std::make_unique<SettableClock>(startMs->get<std::int64_t>());
    run.settable = owned.get();
    clock = std::move(owned);
  } else {
    options.manualClockMs = startMs->get<std::int64_t>();
  }
  // No store is passed, so the segment begins with an empty one in memory. Outside values reach it
  // only through the reads its entries recorded.
  auto made = Engine::create(catalogueText, options, std::move(clock));
  if (!made.engine) return made.error;
  if (catalogueIdentity(made.engine->world().catalogue()) != catalogue) {
    return "The journal was made with another catalogue.";
  }
  // This destroys the previous segment's engine, so anything needed from it must be read
  // beforehand.
  run.engine = std::move(made.engine);
  run.recorded.clear();
  run.recovered = false;
  return "";
}

// The replay must have made the same entries as the segment, inner ones
// included, in order; and a later segment must have recovered the autosave
// the one before it ended with.
std::string finishSegment(SegmentRun& run) {
  const Journal& journal = *run.engine->world().journal;
  const std::vector<JournalEntry>& all = journal.entries();
  // A recovery can place carried entries in front, so the comparison starts at the engine's own
  // first entry.
  const std::size_t from = journal.ownFirst();
  const std::size_t made = all.size() - from;
  for (std::size_t i = 0; i < run.recorded.size(); ++i) {
    const auto& r = run.recorded[i];
    const JournalEntry* ran = i < made ? &all[from + i] : nullptr;
    // Times are left out of the comparison; operation, station, arguments and the inner mark must
    // all agree.
    bool same = ran && ran->op == r.op && ran->station == r.station && ran->args == r.args && ran->inner == r.inner;
    if (!same) {
      std::string replayed = ran ? ran->op + " from " + ran->station : std::string("nothing");
      return "The replay diverged at journal entry " + std::to_string(r.seq) + ": the shift ran " + r.op + " from " +
             r.station + ", the replay " + replayed + ".";
    }
  }
  // The loop has already caught missing entries, so this finds extra ones, such as 6 made against
  // 5 recorded.
  if (made != run.recorded.size()) {
    return "The replay diverged: it made " + std::to_string(made) + " journal entries, the shift " +
           std::to_string(run.recorded.size()) + ".";
  }
  if (run.number > 1 && !run.recovered) {
    return "Journal segment " + std::to_string(run.number) +
           " did not recover the autosave that the segment before it wrote.";
  }
  return "";
}

}  // namespace

// Runs the recorded operations again on a fresh engine per segment and checks that they produce
// the same journal. The first mismatch or refused operation ends the replay with an error; success
// gives the last engine's signature.
ReplayResult replayJournal(std::string_view catalogueText, std::string_view text) {
  std::size_t lineEnd = text.find('\n');
  auto header = parseJson(text.substr(0, lineEnd));
  if (!header || !header->is_object() || getNumber(*header, "journal", 0) != JOURNAL_FORMAT) {
    return replayFailure("The first line is not a journal header.");
  }
  if (!getBool(*header, "complete", false)) {
    return replayFailure("The journal is incomplete: it outgrew its limit or lost its start, and cannot replay the shift.");
  }
  const std::string catalogue = getString(*header, "catalogue");
  SegmentRun run;
  if (std::string error = startSegment(run, catalogueText, *header, catalogue); !error.empty()) {
    return replayFailure(error);
  }

  // Counts entries across all segments and does not restart with a new one.
  std::uint64_t expected = 0;
  // `lineEnd` is the newline that closed the previous line. The loop ends when there is none or
  // nothing follows it.
  while (lineEnd != std::string_view::npos && lineEnd + 1 < text.size()) {
    std::size_t start = lineEnd + 1;
    lineEnd = text.find('\n', start);
    std::string_view line = text.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto entry = parseJson(line);
    std::string where = "Journal entry " + std::to_string(expected + 1);
    if (!entry || !entry->is_object()) return replayFailure(where + " is not a JSON object.");
    if (const Json* segment = member(*entry, "segment")) {
      // The next engine's life: the one before must be whole, and this one
      // starts afresh from its own seed and clock.
      if (!segment->is_number_unsigned() || segment->get<std::uint64_t>() != run.number + 1) {
        return replayFailure("Journal segment " + std::to_string(run.number + 1) + " is out of sequence.");
      }
      if (std::string error = finishSegment(run); !error.empty()) return replayFailure(error);
      // Read before startSegment replaces the engine that holds it.
      run.previousAutosave = run.engine->world().store().get(ACTIVE_SHIFT_KEY);
      ++run.number;
      if (std::string error = startSegment(run, catalogueText, *entry, catalogue); !error.empty()) {
        return replayFailure(error);
      }
      continue;
    }
    const Json* seq = member(*entry, "seq");
    const Json* realMs = member(*entry, "realMs");
    const Json* op = member(*entry, "op");
    // `expected` rises here, after the text in `where` was built from the same number. Blank and
    // segment lines never get this far, so they use up no number.
    if (!seq || !seq->is_number_unsigned() || seq->get<std::uint64_t>() != ++expected) {
      return replayFailure(where + " is out of sequence.");
    }
    if (!realMs || !realMs->is_number_integer() || !op || !op->is_string()) {
      return replayFailure(where + " needs realMs and op.");
    }
    Engine& engine = *run.engine;
    if (const Json* reads = member(*entry, "store"); reads && reads->is_object()) {
      for (auto it = reads->begin(); it != reads->end(); ++it) {
        // Put back before the operation runs, so that it reads what the shift read. Anything but a
        // string removes the key.
        engine.restoreStoreValue(it.key(), it.value().is_string() ? std::optional<std::string>(it.value().get<std::string>())
                                                                  : std::nullopt);
      }
    }
    std::int64_t ms = realMs->get<std::int64_t>();
    if (run.settable) {
      run.settable->set(ms);
    } else if (ManualClock* manual = engine.world().manualClock()) {
      // A manual clock is moved by the difference: from 1000 to an entry at 1500 it advances 500.
      manual->advance(ms - manual->nowMs());
    }
    const Json* args = member(*entry, "args");
    // Recorded before the inner check, because finishSegment compares inner entries too.
    run.recorded.push_back({expected, getString(*entry, "station"), op->get<std::string>(),
                            args ? *args : Json::object(), getBool(*entry, "inner", false)});
    // An inner entry is run again by the operation that follows it.
    if (run.recorded.back().inner) continue;
    if (run.number > 1 && !run.recovered && op->get<std::string>() == "recoverActiveShift") {
      // Compared before the operation runs, while the store still holds what the recovery is about
      // to read.
      run.recovered = engine.world().store().get(ACTIVE_SHIFT_KEY) == run.previousAutosave;
    }
    Json answer = engine.run(op->get<std::string>(), args ? *args : Json::object());
    if (!getBool(answer, "ok", false)) {
      return replayFailure(where + " (" + op->get<std::string>() + ") was refused: " + getString(answer, "error"));
    }
  }
  const Json* count = member(*header, "entries");
  // Catches a journal cut off at its end: a header that says 20 over 18 entries is refused.
  if (!count || !count->is_number_unsigned() || count->get<std::uint64_t>() != expected) {
    return replayFailure("The journal holds " + std::to_string(expected) + " entries; its header says " +
                         header->value("entries", Json(0)).dump() + ".");
  }
  // No segment line follows the last segment, so it is checked here.
  if (std::string error = finishSegment(run); !error.empty()) return replayFailure(error);
  ReplayResult result;
  result.ok = true;
  result.entries = expected;
  result.signature = run.engine->signature();
  return result;
}

}  // namespace korvane
