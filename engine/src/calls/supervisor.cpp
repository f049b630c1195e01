// The supervisor beside the CAD: links worth knowing about, and for assisted
// play and trainees the expected classification.
#include "korvane/cad.h"

namespace korvane {
namespace {

Json shown(std::string text) { return {{"visible", true}, {"label", "SUPERVISOR:"}, {"text", std::move(text)}}; }

void join(std::string& text, const std::string& note) {
  if (!text.empty()) text += " ";
  text += note;
}

}  // namespace

Json supervisorView(const GameState& state, const Incident* incident, bool sharedWorkstation) {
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
  if (!incident) return {{"visible", false}, {"label", ""}, {"text", ""}};
  bool trainee = state.profile && state.profile->rank.find("Trainee") != std::string::npos;
  if (state.difficulty == "Professional" && !trainee) return shown("No active recommendation.");

  std::string text;
  if (incident->duplicateOf) join(text, "Possible duplicate of " + *incident->duplicateOf + ".");
  if (incident->callbackOf) join(text, "Callback linked to " + *incident->callbackOf + "; review deterioration.");
  if (state.difficulty == "Assisted" || trainee) {
    join(text, "Suggested category " + incident->expectedType + "; suggested priority " + incident->expectedPriority + ".");
    // Hook: with units, "Nearest available resource " + unit id + ", route ETA " +
    // whole minutes rounded up + " min." joins here when one of the service is available.
  }
  return shown(text.empty() ? "Continue assessment." : text);
}

}  // namespace korvane
