/*
 * Turns a BrowserPolicy into header name and value pairs. browserHeaders takes the policy text
 * from contentSecurityPolicy, which runs the public origin through originOf to derive a WebSocket
 * source. The extra origins skip that step and are joined in as given, so the caller must supply
 * them already in origin form.
 */
#include "http/browser_headers.h"

#include <cctype>

namespace korvane::server {

std::optional<std::string> originOf(std::string_view address) {
  std::string scheme;
  if (address.starts_with("https://")) scheme = "https://";
  else if (address.starts_with("http://")) scheme = "http://";
  else return std::nullopt;
  std::string_view rest = address.substr(scheme.size());
  // With no delimiter find_first_of returns npos and the whole rest is the host; "Host:8443/a?b"
  // leaves "Host:8443".
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return std::nullopt;
  // Only host characters: the origin goes into a header.
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    // A space or semicolon would end the source or directive in the policy; colons and brackets
    // admit ports and IPv6 hosts.
    if (!std::isalnum(u) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return std::nullopt;
  }
  std::string out = scheme;
  for (char c : host) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

std::string contentSecurityPolicy(const BrowserPolicy& policy) {
  std::string outside;
  for (const auto& origin : policy.extraOrigins) outside += " " + origin;
  // 'self' covers a same-origin WebSocket in current browsers; the public
  // origin's ws/wss form is named too for those that read CSP2 strictly.
  std::string sockets;
  if (auto origin = originOf(policy.publicOrigin)) {
    sockets = " " + (origin->starts_with("https://") ? "wss://" + origin->substr(8) : "ws://" + origin->substr(7));
  }
  return "default-src 'self'; "
         "script-src 'self' 'wasm-unsafe-eval'; "
         "style-src 'self'; "
         "img-src 'self' data: blob:" + outside + "; "
         "font-src 'self'" + outside + "; "
         "connect-src 'self'" + sockets + outside + "; "
         "worker-src 'self' blob:; "
         "child-src 'self' blob:; "
         "object-src 'none'; "
         "base-uri 'self'; "
         "form-action 'self'; "
         "frame-ancestors 'none'";
}

std::vector<std::pair<std::string, std::string>> browserHeaders(const BrowserPolicy& policy) {
  return {
      {"Content-Security-Policy", contentSecurityPolicy(policy)},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "same-origin"},
  };
}

}  // namespace korvane::server
