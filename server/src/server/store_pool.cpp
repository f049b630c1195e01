#include "server/store_pool.h"

#include <exception>

namespace korvane::server {

StorePool::Lease::Lease(StorePool& pool, size_t index)
    : pool_(pool), index_(index), uncaught_(std::uncaught_exceptions()) {}

StorePool::Lease::~Lease() {
  // Leaving through an exception (a StoreError, or a failure around it) may
  // leave the connection in a broken state: replace it before its next use.
  pool_.release(index_, std::uncaught_exceptions() > uncaught_);
}

bool StorePool::open(const StoreConfig& config, size_t size, std::string& error) {
  config_ = config;
  // Opened one after another: the first applies the migrations.
  for (size_t i = 0; i < size; ++i) {
    auto store = openStore(config, error);
    if (!store) return false;
    stores_.push_back(std::move(store));
    broken_.push_back(false);
    free_.push_back(i);
  }
  return true;
}

StorePool::Lease StorePool::acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] { return !free_.empty(); });
  size_t index = free_.back();
  free_.pop_back();
  if (broken_[index]) {
    lock.unlock();
    std::string error;
    auto fresh = openStore(config_, error);
    lock.lock();
    if (!fresh) {
      free_.push_back(index);
      available_.notify_one();
      throw StoreError("store unavailable: " + error);
    }
    stores_[index] = std::move(fresh);
    broken_[index] = false;
  }
  return Lease(*this, index);
}

void StorePool::release(size_t index, bool broken) {
  {
    std::lock_guard lock(mutex_);
    if (broken) broken_[index] = true;
    free_.push_back(index);
  }
  available_.notify_one();
}

}  // namespace korvane::server
