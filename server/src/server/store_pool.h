// A fixed set of store connections shared by the worker threads. A Store is
// one connection and not thread-safe, so each request borrows one for as long
// as it talks to the database and gives it back.
//
//   auto store = pool.acquire();          // waits while all are lent out
//   auto account = store->accountById(id);
//
// A PostgreSQL connection lost to a database restart is reset by the store
// itself on its next statement, so the pool never replaces connections.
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
    Lease(StorePool& pool, size_t index) : pool_(pool), index_(index) {}
    ~Lease() { pool_.release(index_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Store* operator->() { return pool_.stores_[index_].get(); }
    Store& operator*() { return *pool_.stores_[index_]; }

   private:
    StorePool& pool_;
    size_t index_;
  };

  /** Opens `size` connections; false with `error` when one cannot be opened. */
  bool open(const StoreConfig& config, size_t size, std::string& error);
  Lease acquire();

 private:
  void release(size_t index);

  std::vector<std::unique_ptr<Store>> stores_;
  std::vector<size_t> free_;
  std::mutex mutex_;
  std::condition_variable available_;
};

}  // namespace korvane::server
