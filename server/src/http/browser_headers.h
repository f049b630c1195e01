// The headers a browser gets with every answer of this server: what the
// client's pages may load and run (Content-Security-Policy), that nothing
// frames them, that no answer is sniffed into another type, and how much of
// the address a link passes on.
//
//   ListenerConfig listen;
//   listen.answerHeaders = browserHeaders({.publicOrigin = "https://play.example.org",
//                                          .extraOrigins = {"https://tiles.openfreemap.org"}});
//
// The policy fits the client as built: its own scripts only (no inline
// script or style), the engine's WebAssembly ('wasm-unsafe-eval' lets
// WebAssembly.instantiate run, not eval), the map renderer's blob: workers
// and images, and connections to this server (its /game WebSocket included)
// and to the outside origins the operator names (map styles and tiles,
// outside routing or search services).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::server {

struct BrowserPolicy {
  std::string publicOrigin;               // e.g. https://play.example.org; empty: not known
  std::vector<std::string> extraOrigins;  // outside origins the client fetches from
};

std::string contentSecurityPolicy(const BrowserPolicy& policy);
std::vector<std::pair<std::string, std::string>> browserHeaders(const BrowserPolicy& policy);

/** The origin of an http(s) address (scheme, host, port), or nullopt when it is not one. */
std::optional<std::string> originOf(std::string_view address);

}  // namespace korvane::server
