// The journal saved beside the autosave: carried on by the recovery, through
// the backup file, dropped (never in the way) when damaged or short of room.
#include <algorithm>
#include <map>

#include "korvane/journal.h"
#include "korvane/persist.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::catalogueText;
using testing::ok;

constexpr std::int64_t START_MS = 1767225600000;  // 2026-01-01T00:00:00.000Z

// The browser's store as it outlives a page: shared by the engines made on
// it, recording what each write wrote. `refuseAutosaveBesideJournal` plays
// a store with no room left for the autosave while a saved journal is in it.
struct Shelf {
  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::size_t>> writes;
  bool refuseAutosaveBesideJournal = false;

  bool hasJournal() const {
    return std::any_of(values.begin(), values.end(),
                       [](const auto& kv) { return kv.first.rfind(ACTIVE_JOURNAL_KEY, 0) == 0; });
  }
};

class ShelfStore final : public KeyValueStore {
 public:
  explicit ShelfStore(Shelf& shelf) : shelf_(shelf) {}
  std::optional<std::string> get(std::string_view key) const override {
    auto it = shelf_.values.find(std::string(key));
    if (it == shelf_.values.end()) return std::nullopt;
    return it->second;
  }
  bool set(std::string_view key, std::string_view value) override {
    if (shelf_.refuseAutosaveBesideJournal && key == ACTIVE_SHIFT_KEY && shelf_.hasJournal()) return false;
    shelf_.values[std::string(key)] = std::string(value);
    shelf_.writes.emplace_back(std::string(key), value.size());
    return true;
  }
  void remove(std::string_view key) override { shelf_.values.erase(std::string(key)); }
  std::vector<std::string> keys() const override {
    std::vector<std::string> out;
    for (const auto& kv : shelf_.values) out.push_back(kv.first);
    return out;
  }

 private:
  Shelf& shelf_;
};

std::unique_ptr<Engine> openPage(Shelf& shelf, std::uint64_t seed, std::int64_t startMs = START_MS) {
  auto created = Engine::create(catalogueText(), {seed, startMs}, nullptr, std::make_unique<ShelfStore>(shelf));
  EXPECT_TRUE(created.engine) << created.error;
  return std::move(created.engine);
}

// A busy three-service shift stepped as the page steps it, one gameTick
// operation each 250 ms, with a player who dispatches what waits.
void playSteps(Engine& engine, int steps) {
  for (int i = 0; i < steps; ++i) {
    engine.world().manualClock()->advance(TICK_MS);
    ok(engine, "gameTick");
    if (i % 20 != 0) continue;
    for (const auto& inc : engine.state().incidents) {
      if (inc.closed || inc.answered) continue;
      engine.run("selectIncident", {{"id", inc.id}});
      break;
    }
  }
}

std::unique_ptr<Engine> startShift(Shelf& shelf, int steps) {
  auto engine = openPage(shelf, 7);
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"demand", "Extreme"}});
  ok(*engine, "startShift");
  ok(*engine, "setSpeed", {{"speed", 4}});
  playSteps(*engine, steps);
  return engine;
}

// The next page: the start-up check, then RECOVER SHIFT.
std::unique_ptr<Engine> recoverOnNewPage(Shelf& shelf, std::uint64_t seed) {
  auto engine = openPage(shelf, seed, START_MS + 3600000);
  EXPECT_EQ(ok(*engine, "checkRecovery")["outcome"], "prompt");
  EXPECT_EQ(ok(*engine, "recoverActiveShift")["recovered"], true);
  return engine;
}

std::size_t savedEntries(const Shelf& shelf) {
  auto header = parseJson(shelf.values.at(ACTIVE_JOURNAL_KEY));
  return header ? header->value("entries", std::size_t{0}) : 0;
}

TEST(SavedJournal, ARecoveredShiftReplaysFromItsStartAcrossEveryPage) {
  Shelf shelf;
  auto first = startShift(shelf, 1300);  // 325 s: the last autosave at 320 s
  const std::size_t saved = savedEntries(shelf);
  ASSERT_GT(saved, 2 * JOURNAL_CHUNK_ENTRIES);  // three chunks
  EXPECT_TRUE(shelf.values.count(journalChunkKey(2)));
  // What is saved is the journal up to the operation that autosaved.
  const auto& firstEntries = first->world().journal->entries();
  ASSERT_GT(firstEntries.size(), saved);
  EXPECT_LT(firstEntries.size() - saved, 41u);
  first.reset();  // the page closes

  auto second = recoverOnNewPage(shelf, 8);
  playSteps(*second, 600);
  second.reset();
  auto third = recoverOnNewPage(shelf, 9);
  playSteps(*third, 400);

  const Journal& journal = *third->world().journal;
  ASSERT_TRUE(journal.complete());
  ASSERT_EQ(journal.segments().size(), 3u);
  EXPECT_EQ(journal.segments()[0].seed, 7u);
  EXPECT_EQ(journal.segments()[1].seed, 8u);
  EXPECT_EQ(journal.segments()[2].seed, 9u);
  EXPECT_EQ(journal.segments()[1].first, saved);
  EXPECT_EQ(journal.entries()[saved].op, "checkRecovery");
  EXPECT_EQ(journal.entries()[saved + 1].op, "recoverActiveShift");
  for (std::size_t i = 0; i < journal.entries().size(); ++i) ASSERT_EQ(journal.entries()[i].seq, i + 1);

  const std::string text = journalText(third->world());
  ReplayResult replayed = replayJournal(catalogueText(), text);
  ASSERT_TRUE(replayed.ok) << replayed.error;
  EXPECT_EQ(replayed.signature, ok(*third, "signature")["signature"]);
  EXPECT_EQ(replayed.entries, journal.entries().size());

  // A segment that recovered some other autosave does not pass for the
  // continuation of the one before it.
  std::string spliced = text;
  const std::string stamp = R"(\"savedAt\":\"2026-01-01T)";
  const std::size_t at = spliced.find(stamp, spliced.find("{\"segment\":2,"));
  ASSERT_NE(at, std::string::npos);
  spliced.replace(at, stamp.size(), R"(\"savedAt\":\"2026-01-02T)");
  EXPECT_EQ(replayJournal(catalogueText(), spliced).error,
            "Journal segment 2 did not recover the autosave that the segment before it wrote.");
}

TEST(SavedJournal, EachAutosaveWritesOnlyTheChunkOfItsNewEntries) {
  Shelf shelf;
  auto engine = startShift(shelf, 2600);  // about five chunks
  ASSERT_GT(savedEntries(shelf), 4 * JOURNAL_CHUNK_ENTRIES);
  shelf.writes.clear();
  playSteps(*engine, 41);  // one more autosave
  std::vector<std::string> keys;
  std::size_t journalBytes = 0;
  for (const auto& [key, size] : shelf.writes) {
    keys.push_back(key);
    if (key != ACTIVE_SHIFT_KEY) journalBytes += size;
  }
  const std::size_t last = (savedEntries(shelf) - 1) / JOURNAL_CHUNK_ENTRIES;
  EXPECT_EQ(keys, (std::vector<std::string>{ACTIVE_SHIFT_KEY, journalChunkKey(last), ACTIVE_JOURNAL_KEY}));
  EXPECT_LT(journalBytes, shelf.values.at(journalChunkKey(0)).size() + 2000);

  // The chunks hold, line for line, the journal's own entries.
  std::string lines;
  for (std::size_t c = 0; c <= last; ++c) lines += shelf.values.at(journalChunkKey(c));
  std::string expected;
  const auto& entries = engine->world().journal->entries();
  for (std::size_t i = 0; i < savedEntries(shelf); ++i) expected += toJson(entries[i]).dump() + "\n";
  EXPECT_EQ(lines, expected);

  // The shift's end takes the saved journal with the autosave.
  ok(*engine, "finishShift");
  EXPECT_FALSE(shelf.values.count(ACTIVE_SHIFT_KEY));
  EXPECT_FALSE(shelf.hasJournal());
}

TEST(SavedJournal, TravelsInTheBackupFile) {
  Shelf home;
  auto first = startShift(home, 700);
  std::string backup = ok(*first, "exportLocalData")["text"];
  auto file = parseJson(backup);
  ASSERT_TRUE(file);
  EXPECT_TRUE((*file)["data"].contains(ACTIVE_JOURNAL_KEY));
  EXPECT_TRUE((*file)["data"].contains(journalChunkKey(1)));

  // Another computer: an empty store, the file imported, the shift recovered.
  Shelf away;
  auto second = openPage(away, 21, START_MS + 60000);
  EXPECT_EQ(ok(*second, "importLocalData", {{"text", backup}})["imported"], true);
  EXPECT_EQ(ok(*second, "recoverActiveShift")["recovered"], true);
  playSteps(*second, 300);
  ASSERT_TRUE(second->world().journal->complete());
  EXPECT_EQ(second->world().journal->segments().size(), 2u);
  ReplayResult replayed = replayJournal(catalogueText(), journalText(second->world()));
  ASSERT_TRUE(replayed.ok) << replayed.error;
  EXPECT_EQ(replayed.signature, second->signature());
}

TEST(SavedJournal, ADamagedOrForeignJournalIsDroppedAndTheShiftStillRecovers) {
  Shelf original;
  startShift(original, 1100);
  ASSERT_GT(savedEntries(original), JOURNAL_CHUNK_ENTRIES);
  const std::string chunk0 = journalChunkKey(0), chunk1 = journalChunkKey(1);
  struct Damage {
    const char* name;
    void (*apply)(Shelf&);
  };
  const Damage damages[] = {
      {"no saved journal", [](Shelf& s) { s.values.erase(ACTIVE_JOURNAL_KEY); }},
      {"unreadable header", [](Shelf& s) { s.values[ACTIVE_JOURNAL_KEY] = "{\"journal\":1,"; }},
      {"a chunk missing", [](Shelf& s) { s.values.erase(journalChunkKey(1)); }},
      {"a broken line", [](Shelf& s) { s.values[journalChunkKey(0)].replace(0, 8, "{\"seq\":x"); }},
      {"an entry out of sequence",
       [](Shelf& s) {
         std::string& text = s.values[journalChunkKey(0)];
         text.replace(text.find("{\"seq\":3,"), 9, "{\"seq\":4,");
       }},
      {"more entries counted than stored",
       [](Shelf& s) {
         auto header = *parseJson(s.values[ACTIVE_JOURNAL_KEY]);
         header["entries"] = header["entries"].get<std::size_t>() + JOURNAL_CHUNK_ENTRIES;
         s.values[ACTIVE_JOURNAL_KEY] = header.dump();
       }},
      {"the journal of an earlier autosave",
       [](Shelf& s) {
         auto header = *parseJson(s.values[ACTIVE_JOURNAL_KEY]);
         header["savedAt"] = "2026-01-01T00:00:10.250Z";
         s.values[ACTIVE_JOURNAL_KEY] = header.dump();
       }},
      {"segments that do not begin the journal",
       [](Shelf& s) {
         auto header = *parseJson(s.values[ACTIVE_JOURNAL_KEY]);
         header["segments"][0]["first"] = 5;
         s.values[ACTIVE_JOURNAL_KEY] = header.dump();
       }},
  };
  for (const auto& damage : damages) {
    Shelf shelf = original;
    damage.apply(shelf);
    auto page = recoverOnNewPage(shelf, 30);
    EXPECT_TRUE(page->state().running) << damage.name;
    const Journal& journal = *page->world().journal;
    EXPECT_FALSE(journal.complete()) << damage.name;
    // The page's own entries are kept, from its start.
    ASSERT_EQ(journal.segments().size(), 1u) << damage.name;
    ASSERT_EQ(journal.entries().size(), 2u) << damage.name;
    EXPECT_EQ(journal.entries()[0].op, "checkRecovery") << damage.name;
    EXPECT_EQ(journal.entries()[1].seq, 2u) << damage.name;
    ReplayResult replayed = replayJournal(catalogueText(), journalText(page->world()));
    EXPECT_FALSE(replayed.ok) << damage.name;
    EXPECT_NE(replayed.error.find("incomplete"), std::string::npos) << damage.name << ": " << replayed.error;
    // The shift goes on autosaving; a journal that no longer replays it is
    // not saved beside it.
    playSteps(*page, 41);
    EXPECT_TRUE(shelf.values.count(ACTIVE_SHIFT_KEY)) << damage.name;
    EXPECT_NE(shelf.values.at(ACTIVE_SHIFT_KEY), original.values.at(ACTIVE_SHIFT_KEY)) << damage.name;
    EXPECT_FALSE(shelf.hasJournal()) << damage.name;
  }
}

TEST(SavedJournal, GivesWayWhenTheStoreHasNoRoomForTheAutosave) {
  Shelf shelf;
  auto engine = startShift(shelf, 500);
  ASSERT_TRUE(shelf.hasJournal());
  const std::string before = shelf.values.at(ACTIVE_SHIFT_KEY);
  shelf.refuseAutosaveBesideJournal = true;
  playSteps(*engine, 41);
  // The autosave was written once the journal had made room, and no
  // journal is saved for the rest of the shift.
  EXPECT_NE(shelf.values.at(ACTIVE_SHIFT_KEY), before);
  EXPECT_FALSE(shelf.hasJournal());
  playSteps(*engine, 41);
  EXPECT_FALSE(shelf.hasJournal());
  engine.reset();
  auto next = recoverOnNewPage(shelf, 40);
  EXPECT_TRUE(next->state().running);
  EXPECT_FALSE(next->world().journal->complete());
}

TEST(SavedJournal, AJournalPastItsLimitIsNotSaved) {
  Shelf shelf;
  auto engine = startShift(shelf, 41);
  ASSERT_TRUE(shelf.hasJournal());
  Journal& journal = *engine->world().journal;
  while (journal.count() <= Journal::LIMIT) {
    JournalEntry entry;
    entry.station = "LOCAL-001";
    entry.op = "gameTick";
    journal.append(std::move(entry));
  }
  ASSERT_FALSE(journal.complete());
  playSteps(*engine, 41);
  EXPECT_TRUE(shelf.values.count(ACTIVE_SHIFT_KEY));
  EXPECT_FALSE(shelf.hasJournal());
}

}  // namespace
}  // namespace korvane
