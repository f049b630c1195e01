// A fixed set of store connections shared by the worker threads. A Store is
// one connection and not thread-safe, so each request borrows one for as long
// as it talks to the database and gives it back.
//
//   auto store = pool.acquire();          // waits while all are lent out
//   auto account = store->accountById(id);
//
// A connection that threw StoreError is replaced by a fresh one the next time
// it is lent, so a restarted database heals without restarting the server.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/store.h"

namespace korvane::server {

class StorePool {
 public:
  class Lease {
   public:
    Lease(StorePool& pool, size_t index);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Store* operator->() { return pool_.stores_[index_].get(); }
    Store& operator*() { return *pool_.stores_[index_]; }

   private:
    StorePool& pool_;
    size_t index_;
    int uncaught_;
  };

  /** Opens `size` connections; false with `error` when the first cannot be opened. */
  bool open(const StoreConfig& config, size_t size, std::string& error);
  Lease acquire();

 private:
  friend class Lease;
  void release(size_t index, bool broken);

  StoreConfig config_;
  std::vector<std::unique_ptr<Store>> stores_;
  std::vector<bool> broken_;
  std::vector<size_t> free_;
  std::mutex mutex_;
  std::condition_variable available_;
};

}  // namespace korvane::server
