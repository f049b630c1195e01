// Per-address rate limits held in memory: one token bucket per remote
// address. A bucket holds at most `burst` tokens and gains `perSecond`
// tokens a second; each admitted request takes one. A refused request learns
// how long until a token is back, which the answer sends as Retry-After.
//
//   RateLimiter geo({.perSecond = 10, .burst = 40});
//   if (auto wait = geo.take(req.remoteAddress)) return tooManyRequests(*wait, "...");
//
// Buckets that have refilled are swept away now and then, so the table holds
// only the addresses seen lately. Safe to share between threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http/http.h"

namespace korvane::server {

struct RateLimit {
  double perSecond = 1;  // tokens gained per second
  double burst = 1;      // most tokens a bucket holds (requests allowed at once)
};

class RateLimiter {
 public:
  explicit RateLimiter(RateLimit limit) : limit_(limit) {}

  /** Takes a token for `key`: nullopt when admitted, else whole seconds until one is back (at least 1). */
  std::optional<int64_t> take(const std::string& key, int64_t nowMs = server::nowMs());
  /** Gives back a token taken for a request that did no work after all. */
  void giveBack(const std::string& key);

  /** How many addresses the table holds (the sweep keeps it small). */
  std::size_t tracked() const;

 private:
  struct Bucket {
    double tokens = 0;
    int64_t atMs = 0;
  };
  void sweep(int64_t nowMs);

  RateLimit limit_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  int64_t lastSweepMs_ = 0;
};

/** 429 with Retry-After (seconds) and a JSON error. */
Response tooManyRequests(int64_t retryAfterSeconds, std::string_view text);

}  // namespace korvane::server
