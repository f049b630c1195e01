/*
 * Ties a browser's cookie to a session in the store and reports who is signed in. A request's
 * token is read from its cookie, checked for shape, hashed and looked up; authenticate then weighs
 * expiry and account status, and requireSignIn turns a miss into a 401. startSession writes both
 * the store and the response's cookie. moveSessionCookie inspects the headers already on the
 * response, so it has to run after whatever may have set the session cookie.
 */
#include "auth/login_session.h"

#include "auth/accounts.h"
#include "auth/crypto.h"

namespace korvane::server {

namespace {

// Writing lastSeen on every request would make every read a write.
constexpr int64_t TOUCH_INTERVAL_MS = 60 * 1000;

// A maxAgeSeconds of 0 makes the browser drop the cookie, provided name and path match the one it
// holds.
std::string cookie(const char* name, bool secure, const std::string& value, int64_t maxAgeSeconds) {
  std::string text = std::string(name) + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAgeSeconds) +
                     "; HttpOnly; SameSite=Lax";
  if (secure) text += "; Secure";
  return text;
}

const char* cookieName(const Request& req) { return req.secure ? SECURE_SESSION_COOKIE : SESSION_COOKIE; }

// Turns away anything outside the base64url alphabet before it is hashed or copied into a
// Set-Cookie header, where a character such as ';' would start a new attribute.
bool tokenShaped(const std::string& token) {
  if (token.empty() || token.size() > 128) return false;
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The prefixed name first: browsers send it only over HTTPS, and no other
// page can have set it.
std::optional<std::string> presentedToken(const Request& req) {
  auto token = cookieValue(req, SECURE_SESSION_COOKIE);
  if (!token) token = cookieValue(req, SESSION_COOKIE);
  if (!token || !tokenShaped(*token)) return std::nullopt;
  return token;
}

std::optional<LoginSession> presentedSession(const Request& req, Store& store) {
  auto token = presentedToken(req);
  if (!token) return std::nullopt;
  return store.sessionByTokenHash(sha256Hex(*token));
}

std::string clip(const std::string* text, size_t limit) {
  if (!text) return "";
  if (text->size() <= limit) return *text;
  // Never cut a UTF-8 sequence in half: back up to the start of the cut one.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
  // With limit 256 and a two-byte character at bytes 255 and 256, end moves from 256 to 255 and
  // the character is left out whole.
  return text->substr(0, end);
}

}  // namespace

std::optional<SignedIn> authenticate(const Request& req, Store& store, const ServerConfig& config) {
  auto session = presentedSession(req, store);
  if (!session) return std::nullopt;
  int64_t now = nowMs();
  // lastSeenAtMs can lag behind the latest request: one made 59 seconds after a touch is not
  // stored, so the idle period keeps counting from that touch.
  if (now >= session->expiresAtMs || now - session->lastSeenAtMs >= config.sessionIdleMs) {
    store.deleteSession(session->accountId, session->id);
    return std::nullopt;
  }
  auto account = store.accountById(session->accountId);
  if (!account) return std::nullopt;
  if (account->status != STATUS_ACTIVE) {
    store.deleteSessionsOfAccount(account->id, "");
    return std::nullopt;
  }
  if (now - session->lastSeenAtMs >= TOUCH_INTERVAL_MS) {
    store.touchSession(session->id, now);
    session->lastSeenAtMs = now;
  }
  return SignedIn{std::move(*account), std::move(*session)};
}

SignedIn requireSignIn(const Request& req, Store& store, const ServerConfig& config) {
  auto who = authenticate(req, store, config);
  if (!who) throw HttpError(401, "Sign in to continue.");
  return std::move(*who);
}

LoginSession startSession(const Request& req, Store& store, const ServerConfig& config, const Account& account,
                          Response& res) {
  // The session the request carries is ended whichever account it belongs to, so signing in as
  // someone else does not leave it open.
  if (auto old = presentedSession(req, store)) store.deleteSession(old->accountId, old->id);
  // Sign-ins are rare enough to sweep sessions past their absolute expiry here.
  store.deleteExpiredSessions(nowMs());
  std::string token = randomToken();
  LoginSession session;
  session.id = randomId();
  session.accountId = account.id;
  session.tokenHash = sha256Hex(token);
  session.userAgent = clip(req.header("user-agent"), 256);
  session.ipAddress = req.remoteAddress;
  session.createdAtMs = nowMs();
  session.lastSeenAtMs = session.createdAtMs;
  session.expiresAtMs = session.createdAtMs + config.sessionAbsoluteMs;
  // Stored before the cookie is set: if this throws, the response carries no token the store does
  // not know.
  store.createSession(session);
  res.headers.emplace_back("Set-Cookie", cookie(cookieName(req), req.secure, token, config.sessionAbsoluteMs / 1000));
  return session;
}

void clearSessionCookie(const Request& req, Response& res) {
  res.headers.emplace_back("Set-Cookie", cookie(cookieName(req), req.secure, "", 0));
}

void moveSessionCookie(const Request& req, Response& res, const ServerConfig& config) {
  if (!req.secure) return;
  auto old = cookieValue(req, SESSION_COOKIE);
  if (!old) return;
  const std::string prefix = std::string(SECURE_SESSION_COOKIE) + "=";
  bool setsSession = false;
  for (const auto& [name, value] : res.headers) {
    // A clearing cookie counts as well, so a sign-out in the same answer is not undone by moving
    // the old token.
    if (name == "Set-Cookie" && value.starts_with(prefix)) setsSession = true;
  }
  if (!setsSession && !cookieValue(req, SECURE_SESSION_COOKIE) && tokenShaped(*old)) {
    // The store still decides whether the token is good; the browser just keeps it under the new name.
    res.headers.emplace_back("Set-Cookie", cookie(SECURE_SESSION_COOKIE, true, *old, config.sessionAbsoluteMs / 1000));
  }
  res.headers.emplace_back("Set-Cookie", cookie(SESSION_COOKIE, true, "", 0));
}

}  // namespace korvane::server
