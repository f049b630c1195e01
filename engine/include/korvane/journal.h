// The journal: every accepted operation that changes the world, stamped and
// numbered, from the engine's creation on. Seed + catalogue + journal replay
// the shift bit for bit: korvane-sim writes it (--journal-out) and replays it
// (--replay); bug reports and after-action review stand on it.
//
// Each entry is {seq, simTime, realMs, station, op, args}, plus `inner` for
// a colleague's command run inside another operation, plus `store` when
// the operation read values from the key/value store that the engine had not
// itself written or read before (settings, template, recovery), so a replay
// sees the same store. The real clock reads the entry's `realMs` for the
// whole operation.
//
//   auto made = korvane::Engine::create(catalogueText, {.seed = 7, .manualClockMs = 0});
//   made.engine->run("prepareCustom", {{"services", {"AMBULANCE"}}});
//   made.engine->run("startShift", {});
//   std::string lines = korvane::journalText(made.engine->world());   // header line + one line per entry
//   auto replayed = korvane::replayJournal(catalogueText, lines);
//   // replayed.signature == made.engine->signature()
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/json.h"

namespace korvane {

class Catalogue;
class World;

struct JournalEntry {
  std::uint64_t seq = 0;
  double simTime = 0;
  std::int64_t realMs = 0;
  std::string station;
  std::string op;
  Json args = Json::object();
  Json store;  // null, or {key: text or null} read from the store during the operation
  // Run by the operation that follows it (a colleague's command inside the
  // main step): a replay does not run it itself but checks that the
  // operation around it runs it again.
  bool inner = false;
};
Json toJson(const JournalEntry& entry);

class Journal {
 public:
  // A long shift at the page's 250 ms step is ~15 000 entries an hour; past
  // the limit entries are counted but no longer kept, and the journal no
  // longer replays.
  static constexpr std::size_t LIMIT = 250000;

  // hostClock: the real clock is the host's (the page), not korvane-sim's
  // manual one; a replay then runs on a clock that only the entries set.
  Journal(std::uint64_t seed, std::int64_t startMs, bool hostClock)
      : seed_(seed), startMs_(startMs), hostClock_(hostClock) {}

  void append(JournalEntry entry);
  const std::vector<JournalEntry>& entries() const { return entries_; }
  std::uint64_t count() const { return count_; }
  bool complete() const { return complete_; }
  std::uint64_t seed() const { return seed_; }
  std::int64_t startMs() const { return startMs_; }
  bool hostClock() const { return hostClock_; }

  // Store values read during the running operation; the next entry takes them.
  void noteStoreRead(std::string_view key, const std::optional<std::string>& value);

 private:
  std::uint64_t seed_;
  std::int64_t startMs_;
  bool hostClock_;
  std::vector<JournalEntry> entries_;
  std::uint64_t count_ = 0;
  bool complete_ = true;
  Json pendingReads_ = Json::object();
};

// The journal of an engine as JSON lines: a header line {journal, seed,
// catalogue (identity hash), startMs, entries, complete}, then one line per entry.
std::string journalText(const World& world);

// The identity of a catalogue in a journal's header: a hash of its document.
std::string catalogueIdentity(const Catalogue& catalogue);

struct ReplayResult {
  bool ok = false;
  std::string error;
  std::string signature;  // the final state hash, as `signature` answers
  std::uint64_t entries = 0;
};
// Runs a journal's entries on a fresh engine made from the header's seed and
// the given catalogue, restoring the real clock and the store reads of each
// entry. Fails when the catalogue is another, the journal is incomplete or
// an entry is refused.
ReplayResult replayJournal(std::string_view catalogueText, std::string_view journalText);

}  // namespace korvane
