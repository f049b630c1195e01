// Operations of story mode: creating, continuing and moving a career on, and
// the host's switch for the owner bypass of the story desk lock.
#include "korvane/story.h"
#include "ops/registry.h"

namespace korvane {
namespace {

Json careerResult(World& w) {
  return {{"mode", w.state.mode}, {"saveSlot", w.state.saveSlot}, {"chapter", w.state.chapter}};
}

Prepared createStoryOp(World&, Args& args) {
  NewCareer career;
  args.integer("slot", career.slot);
  args.string("name", career.name);
  args.string("callsign", career.callsign);
  args.string("difficulty", career.difficulty);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (auto error = checkNewCareer(career)) return Prepared::refuse(*error);
  return Prepared::accept([career](World& w) {
    createStory(w, career);
    return careerResult(w);
  });
}

// A missing or unreadable slot is left alone: the answer says it was not loaded.
Prepared loadStoryOp(World&, Args& args) {
  args.require("slot");
  int slot = 0;
  args.integer("slot", slot);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (slot < 1 || slot > STORY_SLOTS) return Prepared::refuse("Story slot must be 1, 2 or 3.");
  return Prepared::accept([slot](World& w) {
    Json result = careerResult(w);
    bool loaded = loadStory(w, slot);
    if (loaded) result = careerResult(w);
    result["loaded"] = loaded;
    return result;
  });
}

Prepared nextChapterOp(World& world, Args&) {
  if (world.state.mode != "story" || !world.state.profile) return Prepared::refuse("NEXT CHAPTER needs a story career.");
  if (world.state.running) return Prepared::refuse("Finish the shift before moving to the next chapter.");
  return Prepared::accept([](World& w) {
    nextChapter(w);
    Json result = careerResult(w);
    result["rank"] = w.state.profile ? w.state.profile->rank : "";
    return result;
  });
}

// The page calls this whenever the signed-in account changes, with whether
// it holds BYPASS_STORY_LOCKS; the game itself never turns it on.
Prepared setOwnerBypassOp(World&, Args& args) {
  args.require("on");
  bool on = false;
  args.boolean("on", on);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  return Prepared::accept([on](World& w) {
    w.state.ownerBypass = on;
    return Json{{"ownerBypass", on}};
  });
}

}  // namespace

const std::vector<OperationEntry>& storyOperations() {
  static const std::vector<OperationEntry> entries{
      {"createStory", createStoryOp},
      {"loadStory", loadStoryOp},
      {"nextChapter", nextChapterOp},
      {"setOwnerBypass", setOwnerBypassOp},
  };
  return entries;
}

}  // namespace korvane
