#include "server/store_pool.h"

namespace korvane::server {

bool StorePool::open(const StoreConfig& config, size_t size, std::string& error) {
  // Opened one after another: the first applies the migrations.
  for (size_t i = 0; i < size; ++i) {
    auto store = openStore(config, error);
    if (!store) return false;
    stores_.push_back(std::move(store));
    free_.push_back(i);
  }
  return true;
}

StorePool::Lease StorePool::acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] { return !free_.empty(); });
  size_t index = free_.back();
  free_.pop_back();
  return Lease(*this, index);
}

void StorePool::release(size_t index) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(index);
  }
  available_.notify_one();
}

}  // namespace korvane::server
