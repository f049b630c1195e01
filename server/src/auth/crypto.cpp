/*
 * Draws random tokens and ids, hashes and compares text with SHA-256, and hashes passwords with
 * Argon2id. initCrypto has to succeed before the rest is used, a PasswordHasher included, as its
 * constructor already draws a token and hashes it. hash and verify share one semaphore, so callers
 * on other threads wait when its slots are taken.
 */
#include "auth/crypto.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <sodium.h>

namespace korvane::server {

namespace {

std::string base64url(const unsigned char* bytes, size_t size) {
  // The length counts a terminating NUL: 44 for 32 bytes, which the resize below trims to 43
  // characters.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string randomBase64(size_t size) {
  // size must be at most 64; the callers pass 32 and 16.
  unsigned char bytes[64];
  randombytes_buf(bytes, size);
  return base64url(bytes, size);
}

ptrdiff_t hashSlots() {
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0, and a semaphore without slots would block the first hash
  // forever; 64 is the semaphore's declared maximum.
  return static_cast<ptrdiff_t>(std::clamp(cores, 1u, 64u));
}

}  // namespace

bool initCrypto() { return sodium_init() >= 0; }

std::string randomToken() { return randomBase64(32); }

std::string randomId() { return randomBase64(16); }

std::string sha256Hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  unsigned char da[crypto_hash_sha256_BYTES];
  unsigned char db[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(da, reinterpret_cast<const unsigned char*>(a.data()), a.size());
  crypto_hash_sha256(db, reinterpret_cast<const unsigned char*>(b.data()), b.size());
  return sodium_memcmp(da, db, sizeof da) == 0;
}

PasswordHasher::PasswordHasher(uint64_t memLimitBytes, uint64_t opsLimit)
    : memLimit_(memLimitBytes), opsLimit_(opsLimit), slots_(hashSlots()) {
  dummyHash_ = hash(randomToken());
}

std::string PasswordHasher::hash(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  slots_.acquire();
  int rc = crypto_pwhash_str_alg(out, password.data(), password.size(), opsLimit_, static_cast<size_t>(memLimit_),
                                 crypto_pwhash_ALG_ARGON2ID13);
  // Released before the throw, so a failed hash does not keep its slot.
  slots_.release();
  if (rc != 0) throw std::runtime_error("password hashing failed (out of memory)");
  return out;
}

bool PasswordHasher::verify(const std::string& phc, std::string_view password) {
  slots_.acquire();
  // The limits are read from phc itself, so hashes made under other limits still verify.
  int rc = crypto_pwhash_str_verify(phc.c_str(), password.data(), password.size());
  slots_.release();
  return rc == 0;
}

void PasswordHasher::verifyDummy(std::string_view password) { (void)verify(dummyHash_, password); }

}  // namespace korvane::server
