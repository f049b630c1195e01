// The journal saved beside the autosave, chunk by chunk, and carried on by
// the shift's recovery (korvane/persist.h describes the keys).
#include <algorithm>

#include "korvane/journal.h"
#include "korvane/persist.h"
#include "ops/journal_ports.h"
#include "persist/stored_text.h"

namespace korvane {
namespace {

constexpr int SAVED_JOURNAL_FORMAT = 1;
// A chunk size the reader accepts: what this writer uses, or any other
// sensible one an earlier writer may have used.
constexpr std::uint64_t MAX_CHUNK_ENTRIES = 100000;

bool isJournalKey(std::string_view key) {
  const std::string_view base = ACTIVE_JOURNAL_KEY;
  return key.substr(0, base.size()) == base && (key.size() == base.size() || key[base.size()] == '_');
}

// The saved journal is read for the journal alone: a replay of the shift
// does not need it noted.
std::optional<std::string> readUnnoted(World& world, std::string_view key) {
  if (auto* journaled = dynamic_cast<JournaledStore*>(&world.store())) return journaled->peek(key);
  return world.store().get(key);
}

Json segmentsJson(const Journal& journal) {
  Json list = Json::array();
  for (const auto& segment : journal.segments()) {
    list.push_back({{"first", segment.first},
                    {"seed", segment.seed},
                    {"clock", segment.hostClock ? "host" : "manual"},
                    {"startMs", segment.startMs}});
  }
  return list;
}

std::optional<std::vector<JournalSegment>> segmentsFromJson(const Json* list, std::size_t entries) {
  if (!list || !list->is_array() || list->empty()) return std::nullopt;
  std::vector<JournalSegment> segments;
  for (const auto& item : *list) {
    const Json* first = member(item, "first");
    const Json* seed = member(item, "seed");
    const Json* startMs = member(item, "startMs");
    if (!first || !first->is_number_unsigned() || !seed || !seed->is_number_unsigned() || !startMs ||
        !startMs->is_number_integer()) {
      return std::nullopt;
    }
    JournalSegment segment;
    segment.first = first->get<std::size_t>();
    segment.seed = seed->get<std::uint64_t>();
    segment.startMs = startMs->get<std::int64_t>();
    segment.hostClock = getString(item, "clock") == "host";
    // Segments follow one another; the first begins the journal.
    const std::size_t from = segments.empty() ? 0 : segments.back().first;
    if ((segments.empty() && segment.first != 0) || segment.first < from || segment.first > entries) {
      return std::nullopt;
    }
    segments.push_back(segment);
  }
  return segments;
}

// Appends the first `wanted` entries of one chunk's lines, which must
// continue the numbering.
bool readChunk(std::string_view text, std::size_t wanted, std::vector<JournalEntry>& into) {
  std::size_t start = 0;
  while (wanted > 0 && start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = parseJson(text.substr(start, end - start));
    start = end + 1;
    std::string error;
    auto entry = line ? journalEntryFromJson(*line, error) : std::nullopt;
    if (!entry || entry->seq != into.size() + 1) return false;
    into.push_back(std::move(*entry));
    --wanted;
  }
  return wanted == 0;
}

}  // namespace

std::string journalChunkKey(std::size_t chunk) { return std::string(ACTIVE_JOURNAL_KEY) + "_" + std::to_string(chunk); }

void clearShiftJournal(World& world) {
  KeyValueStore& store = world.store();
  for (const auto& key : store.keys()) {
    if (isJournalKey(key)) store.remove(key);
  }
  if (world.journal) world.journal->saved = {};
}

bool saveShiftJournal(World& world, bool force) {
  if (!world.journal) return false;
  Journal& journal = *world.journal;
  Journal::SavedCopy& saved = journal.saved;
  if (!saved.due && !force) return true;
  saved.due = false;
  if (saved.abandoned) return false;
  // A journal that no longer replays the shift is not worth the room: the
  // recovery then finds none and carries on without it.
  if (!journal.complete()) {
    clearShiftJournal(world);
    journal.saved.abandoned = true;
    return false;
  }
  KeyValueStore& store = world.store();
  auto refuse = [&world]() {
    clearShiftJournal(world);
    world.journal->saved.abandoned = true;
    return false;
  };
  if (saved.catalogue.empty()) saved.catalogue = catalogueIdentity(world.catalogue());
  if (saved.savedAt.empty()) saved.savedAt = formatIsoTime(world.nowMs());
  // Only the chunks the new entries fall in are written; the lines of the
  // last one are kept, so each entry is printed once.
  const auto& entries = journal.entries();
  const std::size_t count = entries.size();
  std::size_t next = saved.entries;
  while (next < count) {
    const std::size_t chunk = next / JOURNAL_CHUNK_ENTRIES;
    if (chunk != saved.chunk) {
      saved.chunk = chunk;
      saved.text.clear();
      for (std::size_t i = chunk * JOURNAL_CHUNK_ENTRIES; i < next; ++i) {
        saved.text += storedText(toJson(entries[i])) + "\n";
      }
    }
    const std::size_t end = std::min(count, (chunk + 1) * JOURNAL_CHUNK_ENTRIES);
    for (; next < end; ++next) saved.text += storedText(toJson(entries[next])) + "\n";
    if (!store.set(journalChunkKey(chunk), saved.text)) return refuse();
    saved.entries = next;
  }
  // The header last: until it is written, the one before still describes
  // what is stored (a chunk holding more lines than it counts is read short).
  Json header = Json::object();
  header["journal"] = SAVED_JOURNAL_FORMAT;
  header["savedAt"] = saved.savedAt;
  header["catalogue"] = saved.catalogue;
  header["entries"] = count;
  header["chunkEntries"] = JOURNAL_CHUNK_ENTRIES;
  header["chunks"] = (count + JOURNAL_CHUNK_ENTRIES - 1) / JOURNAL_CHUNK_ENTRIES;
  header["segments"] = segmentsJson(journal);
  if (!store.set(ACTIVE_JOURNAL_KEY, storedText(header))) return refuse();
  return true;
}

SavedJournal carrySavedJournal(World& world, std::string_view savedAt) {
  if (!world.journal) return SavedJournal::Missing;
  Journal& journal = *world.journal;
  auto lost = [&journal](SavedJournal why) {
    journal.markEarlierLost();
    journal.saved = {};
    return why;
  };
  auto headerText = readUnnoted(world, ACTIVE_JOURNAL_KEY);
  if (!headerText) return lost(SavedJournal::Missing);
  auto header = parseJson(*headerText);
  if (!header || !header->is_object() || getNumber(*header, "journal", 0) != SAVED_JOURNAL_FORMAT) {
    return lost(SavedJournal::Damaged);
  }
  // A journal of another autosave (one whose own write was refused, or left
  // by a backup) or of another catalogue would not replay this shift.
  const std::string catalogue = catalogueIdentity(world.catalogue());
  if (getString(*header, "savedAt") != savedAt || getString(*header, "catalogue") != catalogue) {
    return lost(SavedJournal::Damaged);
  }
  const Json* count = member(*header, "entries");
  const Json* chunkEntries = member(*header, "chunkEntries");
  if (!count || !count->is_number_unsigned() || count->get<std::uint64_t>() > Journal::LIMIT || !chunkEntries ||
      !chunkEntries->is_number_unsigned() || chunkEntries->get<std::uint64_t>() == 0 ||
      chunkEntries->get<std::uint64_t>() > MAX_CHUNK_ENTRIES) {
    return lost(SavedJournal::Damaged);
  }
  const std::size_t entries = count->get<std::size_t>();
  const std::size_t perChunk = chunkEntries->get<std::size_t>();
  auto segments = segmentsFromJson(member(*header, "segments"), entries);
  if (!segments) return lost(SavedJournal::Damaged);
  std::vector<JournalEntry> read;
  read.reserve(entries);
  for (std::size_t chunk = 0; read.size() < entries; ++chunk) {
    auto text = readUnnoted(world, journalChunkKey(chunk));
    if (!text || !readChunk(*text, std::min(perChunk, entries - read.size()), read)) {
      return lost(SavedJournal::Damaged);
    }
  }
  journal.carry(*segments, std::move(read));
  // The stored chunks hold the carried entries; the next save starts at the
  // last, partly filled one (the recovery's own entries follow in it).
  journal.saved = {};
  journal.saved.catalogue = catalogue;
  if (perChunk == JOURNAL_CHUNK_ENTRIES) {
    journal.saved.chunk = entries / JOURNAL_CHUNK_ENTRIES;
    journal.saved.entries = journal.saved.chunk * JOURNAL_CHUNK_ENTRIES;
  } else {
    // Chunks of another size are all written again, in this writer's size.
    clearShiftJournal(world);
    journal.saved.catalogue = catalogue;
  }
  return SavedJournal::Carried;
}

}  // namespace korvane
