// Login sessions: the session cookie holds a 256-bit random token; the store
// keeps only its SHA-256. Over HTTPS the cookie is `__Host-korvane_session`
// (Secure, Path=/, no Domain: no subdomain or plain-HTTP page can set or
// shadow it); over plain HTTP, where browsers refuse that prefix, it is
// `korvane_session`. A browser still holding the plain name from before over
// HTTPS stays signed in, and the answer moves the token to the prefixed name. A session ends when unused for the idle
// period, at its absolute expiry, at sign-out, or when its account is
// suspended. Signing in always starts a fresh session and ends the one the
// request carried.
//
//   auto who = authenticate(req, *store, config);    // nullopt: signed out
//   SignedIn me = requireSignIn(req, *store, config); // else HttpError 401
#pragma once

#include <optional>
#include <string>

#include "http/http.h"
#include "server/config.h"
#include "store/store.h"

namespace korvane::server {

inline constexpr const char* SESSION_COOKIE = "korvane_session";
inline constexpr const char* SECURE_SESSION_COOKIE = "__Host-korvane_session";

struct SignedIn {
  Account account;
  LoginSession session;
};

std::optional<SignedIn> authenticate(const Request& req, Store& store, const ServerConfig& config);
SignedIn requireSignIn(const Request& req, Store& store, const ServerConfig& config);

/** Starts a session for the account (ending the request's own) and sets its cookie on `res`. */
LoginSession startSession(const Request& req, Store& store, const ServerConfig& config, const Account& account,
                          Response& res);
/** Sets a cookie on `res` that makes the browser forget the session. */
void clearSessionCookie(const Request& req, Response& res);
/**
 * Over HTTPS, a request that carries the session under its plain name has
 * the answer move it to the prefixed name (unless the answer sets the
 * session itself) and clear the plain one.
 */
void moveSessionCookie(const Request& req, Response& res, const ServerConfig& config);

}  // namespace korvane::server
