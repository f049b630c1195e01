// Grading a CAD against the truth of the call: how many key details the
// description carries, and whether type and priority are right.
#include <cmath>

#include "korvane/cad.h"

namespace korvane {

CadGrade scoreCad(const Incident& incident, std::string_view difficulty) {
  // Key details match as plain substrings in any letter case: "59" is found in
  // "aged 59", "drug" in "drugs".
  std::string description = lowerText(incident.cad);
  std::size_t hits = 0;
  for (const auto& detail : incident.truth) {
    if (description.find(lowerText(detail)) != std::string::npos) ++hits;
  }
  // With no key details there is nothing the description could miss.
  long long coverage = incident.truth.empty()
                           ? 100
                           : static_cast<long long>(std::floor(100.0 * static_cast<double>(hits) /
                                                                   static_cast<double>(incident.truth.size()) + 0.5));
  bool typeOk = incident.selectedType == incident.expectedType;
  bool priorityOk = incident.selectedPriority == incident.expectedPriority;

  std::string text = "CAD key-detail coverage " + std::to_string(coverage) + "%";
  if (difficulty == "Professional") {
    text += typeOk ? " • incident type accepted" : " • incident type may need review";
    text += priorityOk ? " • priority accepted" : " • priority may need review";
  } else {
    text += typeOk ? " • incident type matches" : " • expected type: " + incident.expectedType;
    text += priorityOk ? " • priority matches" : " • expected priority: " + incident.expectedPriority;
  }
  return {coverage >= 60 && typeOk && priorityOk, text};
}

}  // namespace korvane
