// The supervisor beside the CAD: links worth knowing about, and for assisted
// play and trainees the expected classification.
#include <cmath>

#include "korvane/cad.h"

namespace korvane {
namespace {

// Uses the same three keys as the hidden form in supervisorView, so a reader of the view finds one
// shape in both cases.
Json shown(std::string text) { return {{"visible", true}, {"label", "SUPERVISOR:"}, {"text", std::move(text)}}; }

// The space goes in only when text already holds something, so notes can be joined in any
// combination without a leading blank.
void join(std::string& text, const std::string& note) {
  if (!text.empty()) text += " ";
  text += note;
}

}  // namespace

// The rank is searched for the word, so a longer rank that contains "Trainee" counts too; without
// a profile the difficulty alone decides.
bool supervisorSuggests(const GameState& state) {
  bool trainee = state.profile && state.profile->rank.find("Trainee") != std::string::npos;
  return state.difficulty == "Assisted" || trainee;
}

Json supervisorView(const GameState& state, const Incident* incident, bool sharedWorkstation,
                    const std::optional<NearestResource>& nearest) {
  if (sharedWorkstation) {
    // The session authority never sends expected values to a workstation.
    std::string text;
    if (incident) {
      if (incident->duplicateOf) join(text, "Possible duplicate of " + *incident->duplicateOf + ".");
      if (incident->callbackOf) join(text, "Callback linked to " + *incident->callbackOf + ".");
      if (incident->redialOf) join(text, "Redial of " + *incident->redialOf + ".");
    }
    return shown(text.empty() ? "Use the information currently known to your workstation." : text);
  }
  // Without an incident the panel is hidden here, whereas a shared workstation still gets its
  // default sentence.
  if (!incident) return {{"visible", false}, {"label", ""}, {"text", ""}};
  bool trainee = state.profile && state.profile->rank.find("Trainee") != std::string::npos;
  // A trainee rank outweighs the Professional setting and carries on; other Professional players
  // stop here, before the duplicate and callback notes.
  if (state.difficulty == "Professional" && !trainee) return shown("No active recommendation.");

  std::string text;
  if (incident->duplicateOf) join(text, "Possible duplicate of " + *incident->duplicateOf + ".");
  if (incident->callbackOf) join(text, "Callback linked to " + *incident->callbackOf + "; review deterioration.");
  if (supervisorSuggests(state)) {
    join(text, "Suggested category " + incident->expectedType + "; suggested priority " + incident->expectedPriority + ".");
    if (nearest) {
      // Minutes are rounded up, so 4.2 is shown as 5 min.
      join(text, "Nearest available resource " + nearest->unitId + ", route ETA " +
                     std::to_string(static_cast<long long>(std::ceil(nearest->minutes))) + " min.");
    }
  }
  return shown(text.empty() ? "Continue assessment." : text);
}

}  // namespace korvane
