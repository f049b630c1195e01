// Runs one piece of work on a new thread with a stack of a chosen size and
// waits for it: the desktop host builds its configuration and bundle table
// this way, on an 8 MiB stack (start-up step 2).
//
//   if (!runOnThreadWithStack(8u << 20, [&] { built = build(); })) fail();
#pragma once

#include <cstddef>
#include <functional>

namespace korvane::host {

inline constexpr std::size_t HELPER_STACK_BYTES = 8u * 1024u * 1024u;

/** False (and `work` not run) when no thread with that stack can be made. */
bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work);

}  // namespace korvane::host
