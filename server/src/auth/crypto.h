// Secrets for accounts and login sessions, all from libsodium: random
// tokens and ids, SHA-256 for storing tokens, constant-time comparison, and
// Argon2id password hashing.
//
//   std::string token = randomToken();            // goes into the cookie only
//   store.createSession({.tokenHash = tokenHash(token), ...});
//
//   PasswordHasher hasher(64 << 20, 2);
//   std::string phc = hasher.hash("correct horse 1");   // $argon2id$...
//   bool ok = hasher.verify(phc, attempt);
#pragma once

#include <cstdint>
#include <semaphore>
#include <string>
#include <string_view>

namespace korvane::server {

/** Initialises libsodium; false when it cannot run here. Safe to call again. */
bool initCrypto();

/** 32 random bytes, base64url without padding (43 characters). */
std::string randomToken();
/** 16 random bytes, base64url without padding: public ids of accounts and sessions. */
std::string randomId();
/** SHA-256 of the text, lower-case hex. */
std::string sha256Hex(std::string_view text);
/** Equal texts, compared without leaking where they differ (nor, beyond their hash, their length). */
bool constantTimeEquals(std::string_view a, std::string_view b);

class PasswordHasher {
 public:
  /** memLimitBytes and opsLimit are Argon2id's memory and passes. */
  PasswordHasher(uint64_t memLimitBytes, uint64_t opsLimit);

  /** The PHC string of the password; throws std::runtime_error when out of memory. */
  std::string hash(std::string_view password);
  /** True when the password matches; a malformed hash never matches. */
  bool verify(const std::string& phc, std::string_view password);
  /**
   * Does the same work as verify() against a hash made at start, and returns
   * false: an unknown email costs what a wrong password costs.
   */
  void verifyDummy(std::string_view password);

 private:
  uint64_t memLimit_;
  uint64_t opsLimit_;
  std::string dummyHash_;
  // Each hash holds memLimit bytes; at most this many run at once.
  std::counting_semaphore<64> slots_;
};

}  // namespace korvane::server
