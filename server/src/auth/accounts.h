// Account rules: roles and the entitlements each role carries, the field
// limits of registration and profiles, the JSON form of an account, and the
// audit trail.
//
// Role -> entitlements (the one place this table lives):
//   PLAYER               CLOUD_SAVES
//   CREATOR              CLOUD_SAVES, CREATOR_TOOLS
//   COMMUNITY_MODERATOR  CLOUD_SAVES, CREATOR_TOOLS, COMMUNITY_MODERATION
//   ADMINISTRATOR        CLOUD_SAVES, CREATOR_TOOLS, COMMUNITY_MODERATION, ACCOUNT_ADMIN
//   SYSTEM_OWNER         all of the above, BYPASS_STORY_LOCKS, DEVELOPER_TOOLS, SERVER_ADMIN
// Only a SYSTEM_OWNER reaches /api/owner/*: ACCOUNT_ADMIN names the role's
// standing for tools still to come and opens no endpoint today.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/http.h"
#include "store/store.h"

namespace korvane::server {

inline constexpr const char* ROLE_PLAYER = "PLAYER";
inline constexpr const char* ROLE_SYSTEM_OWNER = "SYSTEM_OWNER";
inline constexpr const char* STATUS_ACTIVE = "ACTIVE";
inline constexpr const char* STATUS_SUSPENDED = "SUSPENDED";

bool isRole(const std::string& role);
std::vector<std::string> entitlementsOf(const std::string& role);
bool hasEntitlement(const Account& account, const std::string& entitlement);

/** The account as the client reads it (never the password hash). */
Json accountJson(const Account& account);

// Field rules. Each returns the normalised value or throws HttpError 400.
/** Trimmed, lower case, at most 254 characters, one '@' with a dotted domain. */
std::string validEmail(const std::string& email);
/**
 * 10 to 128 characters with at least one letter and one digit, and not a
 * common password (isCommonPassword); never altered. Every way a password is
 * set goes through here: registration, owner setup, a password change.
 */
void checkPassword(const std::string& password);
/**
 * True when the password, lower-cased and with the digits and signs at either
 * end set aside, is a password of the common-password list (data/common-passwords.txt,
 * built into the server) with its own digits and signs set aside the same way:
 * "Password123", "qwerty12345" and "2024sunshine!" are the words they are built on.
 */
bool isCommonPassword(const std::string& password);
/** Trimmed, 1 to 40 characters, no control characters. */
std::string normaliseDisplayName(const std::string& name);
/** Trimmed, at most 20 characters, no control characters (may be empty). */
std::string normaliseCallsign(const std::string& callsign);
/** ANY, AMBULANCE, POLICE or FIRE. */
std::string normaliseService(const std::string& service);

/** Appends to the audit log; `actor` may be null (the system or an unknown caller). */
void audit(Store& store, const std::string& action, const Account* actor, const Json& details);

}  // namespace korvane::server
