// /ready, /api/auth/*, /api/profile and /api/profile/password.
#include <tuple>
#include "auth/accounts.h"
#include "auth/crypto.h"
#include "auth/login_session.h"
#include "owner/feature_flags.h"
#include "server/routes.h"

namespace korvane::server {

namespace {

// Login gives this same text for an unknown email and for a wrong password, so the answer does not
// tell which it was.
constexpr const char* WRONG_CREDENTIALS = "Email or password is incorrect.";
constexpr const char* THROTTLED = "Too many sign-in attempts. Try again later.";
constexpr const char* EMAIL_TAKEN = "An account with this email already exists.";
constexpr const char* PASSWORD_THROTTLED = "Too many wrong passwords. Try again later.";

/** The email as typed, for lookups and throttling: trimmed and lower case, never rejected. */
std::string lookupEmail(const std::string& typed) {
  size_t begin = typed.find_first_not_of(" \t\r\n");
  size_t end = typed.find_last_not_of(" \t\r\n");
  std::string email = begin == std::string::npos ? "" : typed.substr(begin, end - begin + 1);
  for (char& c : email) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The same 254-byte bound that validEmail puts on stored addresses; it also limits the size of
  // the throttle key built from this text.
  if (email.size() > 254) throw HttpError(400, "Enter a valid email address.");
  return email;
}

/** A JSON body when one was sent; an empty body counts as {}. */
Json optionalBody(const Request& req) {
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  return parseJsonObject(req);
}

Response ready(Services& s) {
  try {
    // Both the acquire and the schemaVersion call sit inside the try, so a StoreError from either
    // becomes a 503 answer.
    auto store = s.stores.acquire();
    return jsonResponse(200, {{"ok", true},
                              {"version", SERVER_VERSION},
                              {"identityBackend", s.identityBackend},
                              {"schemaVersion", store->schemaVersion()}});
  } catch (const StoreError&) {
    return jsonResponse(503, {{"ok", false}, {"version", SERVER_VERSION}, {"error", "Storage is unavailable."}});
  }
}

Response status(Services& s) {
  auto store = s.stores.acquire();
  bool ownerExists = store->ownerExists();
  // Mirrors two of the checks bootstrapOwner makes itself: without a configured code it answers
  // 403, and with an owner present 409.
  return jsonResponse(200, {{"ownerBootstrapAvailable", !s.config.ownerSetupCode.empty() && !ownerExists},
                            {"ownerExists", ownerExists},
                            {"identityBackend", s.identityBackend}});
}

Response me(Services& s, const Request& req) {
  auto store = s.stores.acquire();
  // authenticate rather than requireSignIn: a signed-out caller still gets 200, with a null
  // account and the feature flags the client needs.
  auto who = authenticate(req, *store, s.config);
  return jsonResponse(200, {{"account", who ? accountJson(who->account) : Json(nullptr)},
                            {"featureFlags", featureFlagsJson(*store)}});
}

Response registerAccount(Services& s, const Request& req) {
  Json body = parseJsonObject(req);
  std::string displayName = normaliseDisplayName(requireString(body, "displayName"));
  std::string email = validEmail(requireString(body, "email"));
  std::string password = requireString(body, "password");
  checkPassword(password);
  // Counted once the request is well formed and before any lookup or
  // hashing, so neither account farming nor probing which emails are taken
  // gets past the per-address share.
  if (s.registrations) {
    // take returns a wait time only when the address has used up its share. A null registrations
    // object means no limit applies.
    if (auto wait = s.registrations->take(req.remoteAddress)) {
      return tooManyRequests(*wait, "Too many new accounts from this address. Try again later.");
    }
  }
  {
    // This early lookup spares the hash for a taken email. The handle's scope closes before the
    // hash, so the slow Argon2id work does not hold a store.
    auto store = s.stores.acquire();
    if (store->accountByEmail(email)) throw HttpError(409, EMAIL_TAKEN);
  }
  Account account;
  account.id = randomId();
  account.email = email;
  account.passwordHash = s.passwords->hash(password);
  // Role and status are set here and not read from the body, so a registration cannot pick its own
  // role.
  account.role = ROLE_PLAYER;
  account.status = STATUS_ACTIVE;
  account.createdAtMs = nowMs();
  account.displayName = displayName;
  account.preferredService = "ANY";

  auto store = s.stores.acquire();
  // Two requests for one email can both pass the lookup above while they hash; the result of the
  // insert decides, and the loser gets the same 409.
  if (!store->createAccount(account)) throw HttpError(409, EMAIL_TAKEN);
  Response res = jsonResponse(201, {{"account", accountJson(account)}});
  // The response has to exist first, because startSession adds the session cookie to it.
  startSession(req, *store, s.config, account, res);
  audit(*store, "AUTH_REGISTER", &account, {{"accountId", account.id}});
  return res;
}

// One password guess, reserved under the account's and the address's counts
// before the password is checked (counted after, a burst of parallel guesses
// would all be checked against the same count). Attempts past the window are
// swept first, so the table holds one window's worth. 429 with `refusal` when
// either count is spent.
std::pair<int64_t, int64_t> reservePasswordGuess(Services& s, Store& store, const std::string& emailKey,
                                                 const std::string& addressKey, const char* refusal) {
  int64_t now = nowMs();
  // With a window of 60000 ms and now at 100000, since is 40000: older attempts are deleted, and
  // the reservations below count from there.
  int64_t since = now - s.config.throttleWindowMs;
  store.deleteLoginFailuresBefore(since);
  std::optional<int64_t> emailAttempt = store.reserveLoginAttempt(emailKey, now, since, s.config.throttlePerAccount);
  if (!emailAttempt) throw HttpError(429, refusal);
  std::optional<int64_t> addressAttempt =
      store.reserveLoginAttempt(addressKey, now, since, s.config.throttlePerAddress);
  if (!addressAttempt) {
    // The address is refused, so no password will be checked; giving the first reservation back
    // keeps a blocked address from using up the account's count.
    store.releaseLoginAttempt(*emailAttempt);
    throw HttpError(429, refusal);
  }
  // Both reservations now stand as failures. The caller must release them once the password proves
  // right; leaving them in place is how a wrong guess is recorded.
  return {*emailAttempt, *addressAttempt};
}

Response login(Services& s, const Request& req) {
  Json body = parseJsonObject(req);
  // lookupEmail instead of validEmail: a malformed address takes the same path as an unknown one
  // and ends in 401, not in a 400 about its form.
  std::string email = lookupEmail(requireString(body, "email"));
  std::string password = requireString(body, "password");
  // changePassword builds the same two key forms, so the prefixes must stay equal in both places
  // for the guesses to share one count.
  const std::string emailKey = "login:email:" + email;
  const std::string addressKey = "login:ip:" + req.remoteAddress;

  // Declared outside the block because the reservations and the account outlive the store handle,
  // which is given up before the password is verified.
  std::optional<Account> account;
  std::optional<int64_t> emailAttempt;
  std::optional<int64_t> addressAttempt;
  {
    auto store = s.stores.acquire();
    std::tie(emailAttempt, addressAttempt) = reservePasswordGuess(s, *store, emailKey, addressKey, THROTTLED);
    account = store->accountByEmail(email);
  }
  // The same Argon2id work whether or not the email is known.
  bool ok = false;
  if (account) {
    ok = s.passwords->verify(account->passwordHash, password);
  } else {
    s.passwords->verifyDummy(password);
  }

  auto store = s.stores.acquire();
  if (!ok) {
    // The reserved attempts stay as this failure.
    audit(*store, "AUTH_LOGIN_FAILED", account ? &*account : nullptr,
          {{"email", email}, {"ipAddress", req.remoteAddress}});
    // Thrown after the audit entry, which has no actor when the email is unknown but still records
    // the email as typed, trimmed and lower-cased.
    throw HttpError(401, WRONG_CREDENTIALS);
  }
  // The password was right: neither attempt is a failure.
  store->releaseLoginAttempt(*emailAttempt);
  store->releaseLoginAttempt(*addressAttempt);
  // Tested only after the password was right, so the suspension is told to nobody who merely knows
  // the email. Sessions the account still has are ended at the same time.
  if (account->status != STATUS_ACTIVE) {
    store->deleteSessionsOfAccount(account->id, "");
    audit(*store, "AUTH_LOGIN_REFUSED", &*account, {{"reason", "suspended"}, {"ipAddress", req.remoteAddress}});
    throw HttpError(403, "This account is suspended.");
  }
  // Only the account's earlier failures are wiped. The address keeps its own, so signing in to one
  // account does not reset the count for guesses at others.
  store->clearLoginFailures(emailKey);
  Response res = jsonResponse(200, {{"account", accountJson(*account)}});
  LoginSession session = startSession(req, *store, s.config, *account, res);
  audit(*store, "AUTH_LOGIN", &*account, {{"sessionId", session.id}, {"ipAddress", req.remoteAddress}});
  return res;
}

Response bootstrapOwner(Services& s, const Request& req) {
  Json body = parseJsonObject(req);
  std::string displayName = requireString(body, "displayName");
  std::string email = requireString(body, "email");
  std::string password = requireString(body, "password");
  std::string setupCode = requireString(body, "setupCode");
  // An empty configured code must stop here; otherwise an empty setupCode in the body would equal
  // it in the comparison below.
  if (s.config.ownerSetupCode.empty()) throw HttpError(403, "System Owner setup is not enabled on this server.");
  const std::string addressKey = "owner-setup:ip:" + req.remoteAddress;
  {
    auto store = s.stores.acquire();
    if (store->ownerExists()) throw HttpError(409, "A System Owner already exists.");
    // Held to its limit as sign-ins are: counted before the code is compared.
    int64_t now = nowMs();
    // The window is the sign-in one, and the limit is the per-account figure applied to an
    // address. The "owner-setup:ip:" prefix keeps these attempts apart from the sign-in counts.
    int64_t since = now - s.config.throttleWindowMs;
    store->deleteLoginFailuresBefore(since);
    auto attempt = store->reserveLoginAttempt(addressKey, now, since, s.config.throttlePerAccount);
    if (!attempt) throw HttpError(429, THROTTLED);
    // The comparison's time does not depend on how many leading characters match, so the code
    // cannot be worked out piece by piece from response times.
    if (!constantTimeEquals(setupCode, s.config.ownerSetupCode)) {
      // The reservation is kept on this path, which is what makes the wrong code count against the
      // address.
      audit(*store, "OWNER_BOOTSTRAP_FAILED", nullptr, {{"reason", "wrong setup code"}, {"ipAddress", req.remoteAddress}});
      throw HttpError(403, "The setup code is not correct.");
    }
    // The code was right, so a field refused below, such as a weak password, does not use up an
    // attempt.
    store->releaseLoginAttempt(*attempt);
  }
  Account owner;
  owner.id = randomId();
  // The field rules run after the code check, so a caller without the code gets no answer about
  // them.
  owner.displayName = normaliseDisplayName(displayName);
  owner.email = validEmail(email);
  checkPassword(password);
  owner.passwordHash = s.passwords->hash(password);
  owner.role = ROLE_SYSTEM_OWNER;
  owner.status = STATUS_ACTIVE;
  owner.createdAtMs = nowMs();
  owner.preferredService = "ANY";

  auto store = s.stores.acquire();
  // The ownerExists test above was made before hashing, so another setup may have finished since.
  // The store decides here, and a false result can also mean a taken email, which the next lookup
  // tells apart.
  if (!store->createOwnerIfNone(owner)) {
    if (store->accountByEmail(owner.email)) throw HttpError(409, EMAIL_TAKEN);
    throw HttpError(409, "A System Owner already exists.");
  }
  store->clearLoginFailures(addressKey);
  Response res = jsonResponse(201, {{"account", accountJson(owner)}});
  startSession(req, *store, s.config, owner, res);
  audit(*store, "OWNER_BOOTSTRAP", &owner, {{"accountId", owner.id}, {"ipAddress", req.remoteAddress}});
  return res;
}

Response logout(Services& s, const Request& req) {
  // The parsed value is dropped; the call matters only if it throws, and then the session is left
  // as it was.
  optionalBody(req);
  auto store = s.stores.acquire();
  if (auto who = authenticate(req, *store, s.config)) {
    store->deleteSession(who->account.id, who->session.id);
    audit(*store, "AUTH_LOGOUT", &who->account, {{"sessionId", who->session.id}});
  }
  Response res = jsonResponse(200, {{"ok", true}});
  // Done whether or not a session was found, so a stale cookie is dropped too and logging out
  // twice still answers 200.
  clearSessionCookie(req, res);
  return res;
}

Response logoutOthers(Services& s, const Request& req) {
  optionalBody(req);
  auto store = s.stores.acquire();
  SignedIn me = requireSignIn(req, *store, s.config);
  // The second argument names the session to spare, here the caller's own; the returned count
  // covers the ones ended.
  int64_t count = store->deleteSessionsOfAccount(me.account.id, me.session.id);
  audit(*store, "AUTH_LOGOUT_OTHERS", &me.account, {{"sessionsEnded", count}});
  return jsonResponse(200, {{"ok", true}, {"signedOut", count}});
}

Response listSessions(Services& s, const Request& req) {
  auto store = s.stores.acquire();
  SignedIn me = requireSignIn(req, *store, s.config);
  int64_t now = nowMs();
  Json sessions = Json::array();
  for (const LoginSession& session : store->listSessions(me.account.id, now)) {
    // Idle sessions are left out of the list but not deleted here. The limit itself counts as
    // idle: with sessionIdleMs at 1000, a session last seen exactly 1000 ms ago is skipped.
    if (now - session.lastSeenAtMs >= s.config.sessionIdleMs) continue;
    sessions.push_back({{"id", session.id},
                        {"userAgent", session.userAgent},
                        {"ipAddress", session.ipAddress},
                        {"createdAt", isoTime(session.createdAtMs)},
                        {"lastSeenAt", isoTime(session.lastSeenAtMs)},
                        {"current", session.id == me.session.id}});
  }
  return jsonResponse(200, {{"sessions", sessions}});
}

Response revokeSession(Services& s, const Request& req, const std::string& sessionId) {
  auto store = s.stores.acquire();
  SignedIn me = requireSignIn(req, *store, s.config);
  // The delete is keyed by the caller's own account id as well, so another account's session id
  // gets the same 404 as one that does not exist.
  if (!store->deleteSession(me.account.id, sessionId)) throw HttpError(404, "Session not found.");
  audit(*store, "AUTH_SESSION_REVOKED", &me.account, {{"sessionId", sessionId}});
  Response res = jsonResponse(200, {{"ok", true}});
  // Revoking the session in use amounts to logging out, so its cookie goes as well.
  if (sessionId == me.session.id) clearSessionCookie(req, res);
  return res;
}

Response updateProfile(Services& s, const Request& req) {
  Json body = parseJsonObject(req);
  auto displayName = optionalString(body, "displayName");
  auto service = optionalString(body, "preferredService");
  auto callsign = optionalString(body, "preferredCallsign");
  auto store = s.stores.acquire();
  SignedIn me = requireSignIn(req, *store, s.config);
  Account account = me.account;
  // A field missing from the body keeps its stored value. Each rule throws before the store is
  // written, so one bad field leaves the whole profile unchanged.
  if (displayName) account.displayName = normaliseDisplayName(*displayName);
  if (service) account.preferredService = normaliseService(*service);
  if (callsign) account.preferredCallsign = normaliseCallsign(*callsign);
  // Only the profile's own columns: an owner's change made meanwhile stands.
  auto stored =
      store->updateProfile(account.id, account.displayName, account.preferredService, account.preferredCallsign);
  // No row came back, so the account vanished after sign-in was checked; the caller is treated as
  // signed out.
  if (!stored) throw HttpError(401, "Sign in to continue.");
  return jsonResponse(200, {{"account", accountJson(*stored)}});
}

Response changePassword(Services& s, const Request& req) {
  Json body = parseJsonObject(req);
  std::string currentPassword = requireString(body, "currentPassword");
  std::string newPassword = requireString(body, "newPassword");
  // The new password's rules cost nothing and say nothing about the current one.
  checkPassword(newPassword);

  // These outlive the first store handle: me carries the hash that is verified, and later compared
  // again when the new one is stored.
  SignedIn me;
  std::string emailKey;
  std::string addressKey;
  std::optional<int64_t> emailAttempt;
  std::optional<int64_t> addressAttempt;
  {
    auto store = s.stores.acquire();
    me = requireSignIn(req, *store, s.config);
    // The current password is a sign-in secret: guesses made here count with
    // the sign-in form's, under the same keys, so a borrowed session cookie
    // buys no extra guesses.
    emailKey = "login:email:" + me.account.email;
    addressKey = "login:ip:" + req.remoteAddress;
    std::tie(emailAttempt, addressAttempt) =
        reservePasswordGuess(s, *store, emailKey, addressKey, PASSWORD_THROTTLED);
  }
  // No store handle is held during this check or the hashing below, since both are slow by design.
  bool ok = s.passwords->verify(me.account.passwordHash, currentPassword);
  // A wrong password leaves both reservations in place, so it counts as a failed sign-in for the
  // account and the address.
  if (!ok) {
    auto store = s.stores.acquire();
    audit(*store, "AUTH_PASSWORD_CHANGE_FAILED", &me.account,
          {{"reason", "wrong current password"}, {"ipAddress", req.remoteAddress}});
    throw HttpError(403, "The current password is not correct.");
  }
  {
    auto store = s.stores.acquire();
    // Released before the equality test below, so choosing the same password again is refused
    // without costing a guess.
    store->releaseLoginAttempt(*emailAttempt);
    store->releaseLoginAttempt(*addressAttempt);
    store->clearLoginFailures(emailKey);
  }
  // Compared only after the current password was verified, so this answer tells nothing to someone
  // who is guessing it.
  if (newPassword == currentPassword) throw HttpError(400, "Choose a new password that differs from the current one.");
  std::string newHash = s.passwords->hash(newPassword);

  auto store = s.stores.acquire();
  // Against the hash that was checked: a change made meanwhile (another tab,
  // another device) is not overwritten by this one.
  if (!store->replacePasswordHash(me.account.id, me.account.passwordHash, newHash)) {
    // Nothing was written on this path, and no session is ended: the change that got in first
    // stands.
    throw HttpError(409, "The password was changed meanwhile. Sign in again with the new one.");
  }
  // Whoever else holds a session of this account held it with the old password.
  int64_t ended = store->deleteSessionsOfAccount(me.account.id, me.session.id);
  audit(*store, "AUTH_PASSWORD_CHANGED", &me.account, {{"sessionsEnded", ended}, {"ipAddress", req.remoteAddress}});
  return jsonResponse(200, {{"ok", true}, {"signedOut", ended}});
}

}  // namespace

// The handlers capture s by reference, so the Services object must outlive the router. The third
// argument is the body limit, 0 for the GET routes, which read no body. In the sessions route p[0]
// is the {id} segment.
void registerAuthRoutes(Router& router, Services& s) {
  const uint64_t limit = s.config.smallBodyLimit;
  router.add("GET", "/ready", 0, [&s](const Request&, const PathParams&) { return ready(s); });
  router.add("GET", "/api/auth/status", 0, [&s](const Request&, const PathParams&) { return status(s); });
  router.add("GET", "/api/auth/me", 0, [&s](const Request& req, const PathParams&) { return me(s, req); });
  router.add("POST", "/api/auth/register", limit,
             [&s](const Request& req, const PathParams&) { return registerAccount(s, req); });
  router.add("POST", "/api/auth/login", limit, [&s](const Request& req, const PathParams&) { return login(s, req); });
  router.add("POST", "/api/auth/bootstrap-owner", limit,
             [&s](const Request& req, const PathParams&) { return bootstrapOwner(s, req); });
  router.add("POST", "/api/auth/logout", limit, [&s](const Request& req, const PathParams&) { return logout(s, req); });
  router.add("POST", "/api/auth/logout-all", limit,
             [&s](const Request& req, const PathParams&) { return logoutOthers(s, req); });
  router.add("GET", "/api/auth/sessions", 0,
             [&s](const Request& req, const PathParams&) { return listSessions(s, req); });
  router.add("DELETE", "/api/auth/sessions/{id}", limit,
             [&s](const Request& req, const PathParams& p) { return revokeSession(s, req, p[0]); });
  router.add("PATCH", "/api/profile", limit,
             [&s](const Request& req, const PathParams&) { return updateProfile(s, req); });
  router.add("POST", "/api/profile/password", limit,
             [&s](const Request& req, const PathParams&) { return changePassword(s, req); });
}

}  // namespace korvane::server
