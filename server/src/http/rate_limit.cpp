/*
 * Meters requests per key with token buckets that refill only when touched: the tokens due are
 * worked out from the time since the last take, so no timer is needed. One mutex guards the table,
 * and sweep() runs inside take() while that lock is held.
 */
#include "http/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace korvane::server {

namespace {

// A full bucket carries nothing worth keeping; sweeping at most this often
// keeps each take cheap while the table stays bounded by recent addresses.
constexpr int64_t SWEEP_INTERVAL_MS = 60 * 1000;

}  // namespace

std::optional<int64_t> RateLimiter::take(const std::string& key, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  if (nowMs - lastSweepMs_ >= SWEEP_INTERVAL_MS) sweep(nowMs);
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{limit_.burst, nowMs});
  Bucket& bucket = it->second;
  if (!fresh) {
    // A clock that steps back counts as no time passed, so tokens never shrink here.
    double elapsed = static_cast<double>(std::max<int64_t>(0, nowMs - bucket.atMs)) / 1000.0;
    bucket.tokens = std::min(limit_.burst, bucket.tokens + elapsed * limit_.perSecond);
    bucket.atMs = nowMs;
  }
  if (bucket.tokens >= 1) {
    bucket.tokens -= 1;
    return std::nullopt;
  }
  // With 0.25 tokens left and 0.5 gained per second, the wait is 0.75 / 0.5 = 1.5, rounded up to 2
  // seconds.
  double wait = (1 - bucket.tokens) / limit_.perSecond;
  return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(wait)));
}

void RateLimiter::giveBack(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(key);
  if (it != buckets_.end()) it->second.tokens = std::min(limit_.burst, it->second.tokens + 1);
}

std::size_t RateLimiter::tracked() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

void RateLimiter::sweep(int64_t nowMs) {
  lastSweepMs_ = nowMs;
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    double elapsed = static_cast<double>(std::max<int64_t>(0, nowMs - it->second.atMs)) / 1000.0;
    // A refilled bucket equals the one a new key starts with, so erasing it changes no later
    // answer.
    if (it->second.tokens + elapsed * limit_.perSecond >= limit_.burst) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
}

Response tooManyRequests(int64_t retryAfterSeconds, std::string_view text) {
  Response res = errorResponse(429, text);
  res.setHeader("Retry-After", std::to_string(retryAfterSeconds));
  return res;
}

}  // namespace korvane::server
