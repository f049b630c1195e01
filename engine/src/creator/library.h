// Reading and writing a creator library (the project list or the community
// list) as the store holds it: one JSON list of project records.
//
//   Json items = creator::readLibrary(*store.get(CREATOR_PROJECTS_KEY));
//   if (creator::unreadable(items[0])) ...;   // listed, deletable, never played
//   store.set(CREATOR_PROJECTS_KEY, creator::writeLibrary(items));
#pragma once

#include <string>
#include <string_view>

#include "korvane/core.h"

namespace korvane::creator {

// Where an unreadable record keeps its stored text, beside the id (and name)
// that could still be read from it.
inline constexpr const char* UNREADABLE_TEXT_FIELD = "unreadableText";

// The records of a stored list, each read with the bounded reader. A record
// that cannot be read becomes {idField, name, unreadableText}; its id is
// "unreadable-N" (its place in the list) when none can be found. Entries
// that are readable but not objects are left out; a text that is not a list
// reads as an empty library.
Json readLibrary(std::string_view text, std::string_view idField = "id");
// The list as stored; unreadable records are written back as they were read.
std::string writeLibrary(const Json& items);
bool unreadable(const Json& project);

}  // namespace korvane::creator
