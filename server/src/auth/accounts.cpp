/*
 * Derives permissions from a fixed role table, checks and normalises the fields a client may set,
 * and builds account JSON and audit entries. The field rules throw HttpError 400 on bad input, so
 * a handler can run them before it writes to the store. The role table and the set of common
 * password stems are built on first use and only read afterwards. Password checks pass both the
 * listed words and the candidate through one stem function, so a change to it moves both sides
 * together. Entitlements are looked up from the role on each call, so changing an account's role
 * is enough to change them.
 */
#include "auth/accounts.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_set>

namespace korvane::server {

// data/common-passwords.txt, written into the build by data/embed-text.cmake.
extern const char COMMON_PASSWORDS_TEXT[];
extern const std::size_t COMMON_PASSWORDS_TEXT_SIZE;

namespace {

struct RoleEntitlements {
  const char* role;
  std::vector<std::string> entitlements;
};

// A function-local static is initialised once even when threads race, and the returned reference
// stays valid while requests run.
const std::vector<RoleEntitlements>& roleTable() {
  static const std::vector<RoleEntitlements> TABLE = {
      {"PLAYER", {"CLOUD_SAVES"}},
      {"CREATOR", {"CLOUD_SAVES", "CREATOR_TOOLS"}},
      {"COMMUNITY_MODERATOR", {"CLOUD_SAVES", "CREATOR_TOOLS", "COMMUNITY_MODERATION"}},
      {"ADMINISTRATOR", {"CLOUD_SAVES", "CREATOR_TOOLS", "COMMUNITY_MODERATION", "ACCOUNT_ADMIN"}},
      {"SYSTEM_OWNER",
       {"CLOUD_SAVES", "CREATOR_TOOLS", "COMMUNITY_MODERATION", "ACCOUNT_ADMIN", "BYPASS_STORY_LOCKS",
        "DEVELOPER_TOOLS", "SERVER_ADMIN"}},
  };
  return TABLE;
}

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

/** Counts UTF-8 code points; false when the text is not valid UTF-8 or holds control characters. */
bool codePoints(const std::string& text, size_t& count) {
  count = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length. For "é" (C3 A9), 0xC3 >> 5 is 6, so
    // length is 2 and the pair counts once. A stray continuation byte such as 0xA9 gives 0 and is
    // refused, and the size test stops the loop below from reading past a cut-off sequence.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    // Tabs and newlines inside the text fail here too; callers that trim first only lose them at
    // the ends. On any false return count holds a partial figure, so test the result before using
    // it.
    if (c < 0x20 || c == 0x7F) return false;
    i += length;
    ++count;
  }
  return true;
}

/**
 * What a password is built on: lower case, without the run of non-letters at
 * either end. Bytes of multi-byte characters count as letters (the list is
 * ASCII, so they never match, and they are never cut in half).
 */
std::string passwordStem(std::string_view password) {
  auto isLetter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || c >= 0x80; };
  std::string lower(password);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // "2024Sunshine!" gives begin 4 and end 12, so the stem is "sunshine". Digits between letters
  // stay: "p4ssword1" becomes "p4ssword". With no letter at all both indexes end at the size and
  // the stem is empty.
  size_t begin = 0;
  while (begin < lower.size() && !isLetter(static_cast<unsigned char>(lower[begin]))) ++begin;
  size_t end = lower.size();
  while (end > begin && !isLetter(static_cast<unsigned char>(lower[end - 1]))) --end;
  return lower.substr(begin, end - begin);
}

const std::unordered_set<std::string>& commonPasswordStems() {
  static const std::unordered_set<std::string> STEMS = [] {
    std::unordered_set<std::string> stems;
    std::string_view text(COMMON_PASSWORDS_TEXT, COMMON_PASSWORDS_TEXT_SIZE);
    while (!text.empty()) {
      size_t newline = text.find('\n');
      std::string_view line = text.substr(0, newline);
      // A last line without a newline consumes the rest of the text, which is what ends the loop.
      text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line.front() == '#') continue;
      std::string stem = passwordStem(line);
      // A listed password made only of digits or signs has no stem and adds nothing to the set.
      if (!stem.empty()) stems.insert(std::move(stem));
    }
    return stems;
  }();
  return STEMS;
}

}  // namespace

bool isCommonPassword(const std::string& password) {
  std::string stem = passwordStem(password);
  // An empty stem never matches; checkPassword refuses such passwords anyway, because they hold no
  // letter.
  return !stem.empty() && commonPasswordStems().count(stem) > 0;
}

bool isRole(const std::string& role) {
  const auto& table = roleTable();
  return std::any_of(table.begin(), table.end(), [&](const RoleEntitlements& r) { return role == r.role; });
}

std::vector<std::string> entitlementsOf(const std::string& role) {
  for (const auto& row : roleTable()) {
    if (role == row.role) return row.entitlements;
  }
  // An unknown role carries no entitlements, so hasEntitlement answers false for it.
  return {};
}

bool hasEntitlement(const Account& account, const std::string& entitlement) {
  auto list = entitlementsOf(account.role);
  return std::find(list.begin(), list.end(), entitlement) != list.end();
}

Json accountJson(const Account& account) {
  return {{"id", account.id},
          {"email", account.email},
          {"role", account.role},
          {"status", account.status},
          {"createdAt", isoTime(account.createdAtMs)},
          {"entitlements", entitlementsOf(account.role)},
          {"communityPublishingAllowed", account.communityPublishingAllowed},
          {"profile",
           {{"displayName", account.displayName},
            {"preferredService", account.preferredService.empty() ? "ANY" : account.preferredService},
            {"preferredCallsign", account.preferredCallsign}}}};
}

std::string validEmail(const std::string& email) {
  std::string e = trim(email);
  for (char& c : e) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t at = e.find('@');
  bool plausible = !e.empty() && e.size() <= 254 && at != std::string::npos && at > 0 && at <= 64 &&
                   e.find('@', at + 1) == std::string::npos;
  if (plausible) {
    std::string domain = e.substr(at + 1);
    size_t dot = domain.find('.');
    // domain.back() is reached only once a dot was found, so the domain cannot be empty there.
    plausible = dot != std::string::npos && dot > 0 && domain.back() != '.' &&
                domain.find("..") == std::string::npos;
    for (unsigned char c : e) {
      if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == ',' || c == ';') plausible = false;
    }
  }
  if (!plausible) throw HttpError(400, "Enter a valid email address.");
  return e;
}

void checkPassword(const std::string& password) {
  size_t length = 0;
  bool valid = codePoints(password, length);
  bool letter = false;
  bool digit = false;
  for (unsigned char c : password) {
    if (c >= '0' && c <= '9') digit = true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80) letter = true;
  }
  // Length counts code points, not bytes, so ten accented letters are ten characters; they also
  // satisfy the letter rule, but a digit must be ASCII.
  if (!valid || length < 10 || length > 128 || !letter || !digit) {
    throw HttpError(400, "Password must be 10 to 128 characters with a letter and a number.");
  }
  if (isCommonPassword(password)) throw HttpError(400, "This password is too common. Choose another.");
}

std::string normaliseDisplayName(const std::string& name) {
  std::string n = trim(name);
  size_t length = 0;
  if (!codePoints(n, length) || length < 1 || length > 40) {
    throw HttpError(400, "Display name must be 1 to 40 characters.");
  }
  return n;
}

std::string normaliseCallsign(const std::string& callsign) {
  std::string c = trim(callsign);
  size_t length = 0;
  // No lower bound here: an empty callsign passes, which lets a player clear it.
  if (!codePoints(c, length) || length > 20) throw HttpError(400, "Callsign must be at most 20 characters.");
  return c;
}

std::string normaliseService(const std::string& service) {
  static const char* SERVICES[] = {"ANY", "AMBULANCE", "POLICE", "FIRE"};
  for (const char* s : SERVICES) {
    // The match is exact and case-sensitive, so "police" is refused.
    if (service == s) return service;
  }
  throw HttpError(400, "Preferred service must be ANY, AMBULANCE, POLICE or FIRE.");
}

void audit(Store& store, const std::string& action, const Account* actor, const Json& details) {
  AuditEntry entry;
  entry.action = action;
  entry.atMs = nowMs();
  if (actor) {
    entry.actorAccountId = actor->id;
    entry.actorEmail = actor->email;
  }
  // Invalid UTF-8 in the details is replaced; the default handler would throw and fail a request
  // whose work may already be done.
  entry.detailsJson = details.dump(-1, ' ', false, Json::error_handler_t::replace);
  store.appendAudit(entry);
}

}  // namespace korvane::server
