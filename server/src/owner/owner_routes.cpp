// /api/owner/*: the owner console. Every call checks on the server that the
// caller is signed in as a SYSTEM_OWNER; the page's own hiding of controls is
// only a convenience.
#include <algorithm>

#include "auth/accounts.h"
#include "auth/login_session.h"
#include "owner/feature_flags.h"
#include "server/routes.h"

namespace korvane::server {

namespace {

constexpr const char* OWNER_REQUIRED = "System Owner access required.";

// The closed set of actions authorize() accepts, matched by exact text. A new owner tool needs its
// name here before the server will answer for it.
const char* const OWNER_ACTIONS[] = {"VIEW_TRUE_STATE", "FORCE_DETERIORATION", "DISCONNECT_CALLER",
                                     "SPAWN_AMBULANCE",  "SPAWN_POLICE",        "SPAWN_FIRE"};

// Gate that the handlers below pass before they read or change stored data. The role comes from
// the account requireSignIn finds for this request, so nothing the page claims about itself
// counts. A signed-in caller with another role gets 403. On success the SignedIn goes back to the
// handler, which uses it to name the actor in the audit log and to recognise the caller's own
// account.
SignedIn requireOwner(Services& s, const Request& req, Store& store) {
  SignedIn me = requireSignIn(req, store, s.config);
  if (me.account.role != ROLE_SYSTEM_OWNER) throw HttpError(403, OWNER_REQUIRED);
  return me;
}

// Account, save and session counts are read from the store on each call, while the backend name
// was fixed once by App::open().
Response summary(Services& s, const Request& req) {
  auto store = s.stores.acquire();
  requireOwner(s, req, *store);
  int64_t now = nowMs();
  return jsonResponse(200, {{"version", SERVER_VERSION},
                            {"accountCount", store->countAccounts()},
                            {"activeAccountCount", store->countActiveAccounts()},
                            // Dedicated multiplayer rooms arrive with the /game endpoint.
                            {"activeRooms", 0},
                            {"connectedPeers", 0},
                            {"identityBackend", s.identityBackend},
                            {"cloudSaveCount", store->countSaves()},
                            {"activeLoginSessions", store->countActiveSessions(now)},
                            {"featureFlags", featureFlagsJson(*store)}});
}

// Takes a partial object of flag names and booleans; flags left out keep their value. The body is
// walked twice, first to check and then to write, and the answer is the merged view read again
// after the writes.
Response updateFlags(Services& s, const Request& req) {
  auto store = s.stores.acquire();
  SignedIn me = requireOwner(s, req, *store);
  Json body = parseJsonObject(req);
  // Check the whole body before the first write: with one good and one bad entry the request gets
  // 400 and neither is stored.
  for (const auto& [name, value] : body.items()) {
    // The name is still arbitrary client text here, so the message repeats at most 64 characters
    // of it.
    if (!isFeatureFlag(name)) throw HttpError(400, "Unknown feature flag: " + name.substr(0, 64) + ".");
    if (!value.is_boolean()) throw HttpError(400, "Feature flag " + name + " must be true or false.");
  }
  // Must be read before the writes below, or nothing would ever look changed.
  Json before = featureFlagsJson(*store);
  Json changed = Json::object();
  for (const auto& [name, value] : body.items()) {
    store->setFeatureFlag(name, value.get<bool>());
    // Compared with the merged view, defaults included. Storing true for a flag whose default is
    // already true writes the row but is not listed as a change.
    if (before[name] != value) changed[name] = value;
  }
  // Written even when nothing differed: an empty body {} leaves an entry with an empty "changed"
  // object.
  audit(*store, "OWNER_FLAGS_UPDATED", &me.account, {{"changed", changed}});
  return jsonResponse(200, {{"featureFlags", featureFlagsJson(*store)}});
}

Response listAccounts(Services& s, const Request& req) {
  auto store = s.stores.acquire();
  requireOwner(s, req, *store);
  Json accounts = Json::array();
  for (const Account& account : store->listAccounts()) accounts.push_back(accountJson(account));
  return jsonResponse(200, {{"accounts", accounts}});
}

// Changes role, status and publishing permission, each optional. The body is checked first, then
// the target is loaded, then the rules that depend on who the target is; the store is written only
// after these pass. Owners may edit their own publishing permission, but not their own role or
// status.
Response updateAccount(Services& s, const Request& req, const std::string& accountId) {
  auto store = s.stores.acquire();
  SignedIn me = requireOwner(s, req, *store);
  Json body = parseJsonObject(req);
  auto role = optionalString(body, "role");
  auto status = optionalString(body, "status");
  auto publishing = optionalBool(body, "communityPublishingAllowed");
  if (role && !isRole(*role)) throw HttpError(400, "Unknown role.");
  if (status && *status != STATUS_ACTIVE && *status != STATUS_SUSPENDED) {
    throw HttpError(400, "Status must be ACTIVE or SUSPENDED.");
  }
  auto target = store->accountById(accountId);
  if (!target) throw HttpError(404, "Account not found.");
  bool self = target->id == me.account.id;
  // Owners cannot act on each other. The caller's own account is let through here and limited by
  // the two self checks below.
  if (!self && target->role == ROLE_SYSTEM_OWNER) {
    throw HttpError(403, "Another System Owner's account cannot be changed.");
  }
  // Only a real change is judged, so a console may send back the role the account already has. An
  // owner who sends SYSTEM_OWNER for their own account passes, because nothing would change.
  if (role && *role != target->role) {
    if (self) throw HttpError(403, "You cannot change your own role.");
    if (*role == ROLE_SYSTEM_OWNER) throw HttpError(403, "The SYSTEM_OWNER role cannot be assigned.");
  }
  if (self && status && *status != target->status) throw HttpError(403, "You cannot change your own status.");

  // Only the access columns: a profile save made meanwhile stands.
  auto stored = store->updateAccess(target->id, role.value_or(target->role), status.value_or(target->status),
                                    publishing.value_or(target->communityPublishingAllowed));
  // The account was found above but may be gone by the time of the update, so an empty result is
  // again 404.
  if (!stored) throw HttpError(404, "Account not found.");
  // `updated` is the row after the write, while `target` still holds the values read before it.
  // The audit entry below needs both.
  const Account& updated = *stored;
  int64_t sessionsEnded = 0;
  // Decided by the resulting status, not by whether it changed: any successful update of an
  // account that is suspended also clears sessions that remain, even if the request only touched
  // publishing.
  if (updated.status == STATUS_SUSPENDED) sessionsEnded = store->deleteSessionsOfAccount(updated.id, "");
  // Role, status and publishing are logged as [before, after] pairs, so a field left alone shows
  // the same value twice.
  audit(*store, "OWNER_ACCOUNT_UPDATED", &me.account,
        {{"accountId", updated.id},
         {"email", updated.email},
         {"role", {target->role, updated.role}},
         {"status", {target->status, updated.status}},
         {"communityPublishingAllowed", {target->communityPublishingAllowed, updated.communityPublishingAllowed}},
         {"sessionsEnded", sessionsEnded}});
  return jsonResponse(200, {{"ok", true}, {"account", accountJson(updated)}});
}

/**
 * Ends every login session of another account without suspending it (a lost
 * phone, a shared computer): its owner signs in again with the same password.
 */
Response signOutAccount(Services& s, const Request& req, const std::string& accountId) {
  auto store = s.stores.acquire();
  SignedIn me = requireOwner(s, req, *store);
  // No fields; a body, when sent, must still be a JSON object ({} from the console).
  if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) parseJsonObject(req);
  auto target = store->accountById(accountId);
  if (!target) throw HttpError(404, "Account not found.");
  // Ending one's own sessions here would include the one making this call, so the caller is sent
  // to the profile page instead.
  if (target->id == me.account.id) {
    throw HttpError(403, "Sign out your own devices from your profile.");
  }
  if (target->role == ROLE_SYSTEM_OWNER) throw HttpError(403, "Another System Owner's account cannot be changed.");
  // An account with no open session gives 0, which is still a success and still audited.
  int64_t sessionsEnded = store->deleteSessionsOfAccount(target->id, "");
  audit(*store, "OWNER_ACCOUNT_SIGNED_OUT", &me.account,
        {{"accountId", target->id}, {"email", target->email}, {"sessionsEnded", sessionsEnded}});
  return jsonResponse(200, {{"ok", true}, {"signedOut", sessionsEnded}});
}

// Answers at most `limit` audit entries: 100 when the query names none, otherwise the given number
// held within 1 to 500.
Response listAudit(Services& s, const Request& req) {
  auto store = s.stores.acquire();
  requireOwner(s, req, *store);
  int limit = 100;
  if (auto text = queryParam(req, "limit")) {
    try {
      size_t used = 0;
      // stoi stops at the first character that is not a digit, so `used` is compared with the full
      // length: "12abc" uses 2 of 5 characters and is refused. Text without a number, or one too
      // big for int, throws and ends in the same 400.
      limit = std::stoi(*text, &used);
      if (used != text->size()) throw std::invalid_argument("limit");
    } catch (const std::exception&) {
      throw HttpError(400, "limit must be a whole number.");
    }
    // Numbers out of range are pulled in, not refused: 0 and -5 become 1, and 9000 becomes 500.
    limit = std::clamp(limit, 1, 500);
  }
  Json entries = Json::array();
  for (const AuditEntry& entry : store->listAudit(limit)) {
    // Details that cannot be parsed become {} below, so one bad row does not fail the whole list.
    std::optional<Json> details = parseStoredJson(entry.detailsJson);
    entries.push_back({{"id", entry.id},
                       {"action", entry.action},
                       {"at", isoTime(entry.atMs)},
                       {"actorEmail", entry.actorEmail.empty() ? Json(nullptr) : Json(entry.actorEmail)},
                       {"details", details ? std::move(*details) : Json::object()}});
  }
  return jsonResponse(200, {{"entries", entries}});
}

// Tells the console whether an owner tool may be used and logs the request; it does not carry the
// action out. An unknown action is 400, but a known one with the tools switched off is a normal
// 200 with "authorized": false, so the page must read that field and not just the status code.
Response authorize(Services& s, const Request& req) {
  auto store = s.stores.acquire();
  SignedIn me = requireOwner(s, req, *store);
  std::string action = requireString(parseJsonObject(req), "action");
  bool known = std::any_of(std::begin(OWNER_ACTIONS), std::end(OWNER_ACTIONS),
                           [&](const char* a) { return action == a; });
  if (!known) throw HttpError(400, "Unsupported System Owner action.");
  bool toolsOn = featureFlagsJson(*store).value("developerToolsEnabled", true);
  // Logged with the outcome before answering, so refused attempts leave a trace too.
  audit(*store, "OWNER_AUTHORIZE", &me.account, {{"action", action}, {"authorized", toolsOn}});
  return jsonResponse(200, {{"authorized", toolsOn}, {"action", action}});
}

}  // namespace

// Binds each path to its handler. The lambdas keep a reference to `s`, so the Services must
// outlive the router; App::Impl declares them in that order. p[0] is the {id} part of the path.
void registerOwnerRoutes(Router& router, Services& s) {
  const uint64_t limit = s.config.smallBodyLimit;
  router.add("GET", "/api/owner/summary", 0, [&s](const Request& req, const PathParams&) { return summary(s, req); });
  router.add("PATCH", "/api/owner/feature-flags", limit,
             [&s](const Request& req, const PathParams&) { return updateFlags(s, req); });
  router.add("GET", "/api/owner/accounts", 0,
             [&s](const Request& req, const PathParams&) { return listAccounts(s, req); });
  router.add("PATCH", "/api/owner/accounts/{id}", limit,
             [&s](const Request& req, const PathParams& p) { return updateAccount(s, req, p[0]); });
  router.add("POST", "/api/owner/accounts/{id}/sign-out", limit,
             [&s](const Request& req, const PathParams& p) { return signOutAccount(s, req, p[0]); });
  router.add("GET", "/api/owner/audit", 0, [&s](const Request& req, const PathParams&) { return listAudit(s, req); });
  router.add("POST", "/api/owner/authorize", limit,
             [&s](const Request& req, const PathParams&) { return authorize(s, req); });
}

}  // namespace korvane::server
