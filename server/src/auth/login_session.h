// Login sessions: the cookie `korvane_session` holds a 256-bit random token;
// the store keeps only its SHA-256. A session ends when unused for the idle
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

}  // namespace korvane::server
