// Small helpers the creator's files share: list access on the project record
// and the number texts the page shows.
#pragma once

#include <string>
#include <string_view>

#include "korvane/core.h"

namespace korvane::creator {

// The project's list under a field (an empty list when absent or malformed).
const Json& list(const Json& project, std::string_view field);
// The same, writable: made a list when it was not one.
Json& writableList(Json& project, std::string_view field);
// The first item of a list whose field equals the value; null when none.
const Json* findById(const Json& items, std::string_view value, std::string_view field = "id");

// A number stored as a whole number when it is one (3, not 3.0).
Json numberValue(double value);
// As JavaScript writes a number: "10", "2.5".
std::string numberText(double value);
// As JavaScript's toFixed(4): "51.4545".
std::string fixed4(double value);
std::string trim(std::string_view text);
std::string joined(const std::vector<std::string>& items, std::string_view separator);
std::vector<std::string> stringList(const Json& value);

void repaint(World& world, std::initializer_list<Panel> panels);

}  // namespace korvane::creator
