// The journal: every accepted operation that changes the world, stamped and
// numbered, from the engine's creation on. Seed + catalogue + journal replay
// the shift bit for bit: korvane-sim writes it (--journal-out) and replays it
// (--replay); bug reports and after-action review stand on it.
//
// A shift recovered from its autosave carries on the journal saved with it
// (korvane/persist.h): the saved entries come first, then the recovering
// engine's own, as a further segment with its own seed and clock. A replay
// runs each segment on a fresh engine and checks that each one recovered
// the autosave that the segment before it wrote.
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
// Reads an entry line as toJson writes it; nullopt with the reason for
// anything else.
std::optional<JournalEntry> journalEntryFromJson(const Json& record, std::string& error);

// One engine's life within a journal: from its entry `first` (an index into
// the entries) until the next segment, replayed on a fresh engine made with
// this seed and clock.
struct JournalSegment {
  std::size_t first = 0;
  std::uint64_t seed = 0;
  std::int64_t startMs = 0;
  bool hostClock = false;
};

class Journal {
 public:
  // A long shift at the page's 250 ms step is ~15 000 entries an hour; past
  // the limit entries are counted but no longer kept, and the journal no
  // longer replays.
  static constexpr std::size_t LIMIT = 250000;

  // hostClock: the real clock is the host's (the page), not korvane-sim's
  // manual one; a replay then runs on a clock that only the entries set.
  Journal(std::uint64_t seed, std::int64_t startMs, bool hostClock) : segments_{{0, seed, startMs, hostClock}} {}

  void append(JournalEntry entry);
  const std::vector<JournalEntry>& entries() const { return entries_; }
  std::uint64_t count() const { return count_; }
  // False once entries were dropped at the limit, or when the part before a
  // recovery was lost: the journal then no longer replays the shift.
  bool complete() const { return complete_ && !earlierLost_; }
  // The first segment's (the header's) seed and clock.
  std::uint64_t seed() const { return segments_.front().seed; }
  std::int64_t startMs() const { return segments_.front().startMs; }
  bool hostClock() const { return segments_.front().hostClock; }
  const std::vector<JournalSegment>& segments() const { return segments_; }
  // The entries of this engine's own life: those of the last segment.
  std::size_t ownFirst() const { return segments_.back().first; }

  // Recovery: the saved journal's segments and entries go before this
  // engine's own entries, which become the last segment (renumbered after
  // the saved ones). Anything this engine had carried before is replaced.
  void carry(const std::vector<JournalSegment>& segments, std::vector<JournalEntry> entries);
  // Recovery without a usable saved journal: the part before it is lost.
  void markEarlierLost();

  // How far the shift's saved copy of the journal has got (korvane/persist.h
  // keeps it in the store beside the autosave); the journal only carries it.
  struct SavedCopy {
    std::size_t entries = 0;    // entries already in the store
    std::size_t chunk = 0;      // the chunk `text` holds the lines of
    std::string text;           // lines of that chunk up to `entries`
    std::string catalogue;      // the catalogue's identity, once known
    std::string savedAt;        // the stamp of the autosave it goes with
    bool due = false;           // an autosave was written in this operation
    bool abandoned = false;     // the store refused it: none until cleared
  };
  SavedCopy saved;

  // Store values read during the running operation; the next entry takes them.
  void noteStoreRead(std::string_view key, const std::optional<std::string>& value);

 private:
  std::vector<JournalSegment> segments_;
  std::vector<JournalEntry> entries_;
  std::uint64_t count_ = 0;
  bool complete_ = true;
  bool earlierLost_ = false;
  Json pendingReads_ = Json::object();
};

// The journal of an engine as JSON lines: a header line {journal, seed,
// catalogue (identity hash), clock, startMs, entries, complete}, then one line
// per entry; before the first entry of each later segment a line {segment
// (its number from 1), seed, clock, startMs}.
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
// entry; each later segment on a fresh engine of its own. Fails when the
// catalogue is another, the journal is incomplete, an entry is refused, the
// replay makes other entries, or a segment did not recover the autosave the
// segment before it ended with. The signature is the last engine's.
ReplayResult replayJournal(std::string_view catalogueText, std::string_view journalText);

}  // namespace korvane
