// A small fixed pool of background threads for bridge commands that wait on
// the network (`desktop_status`), so a slow server never blocks the window.
// Threads start with the first task; the destructor lets running tasks end
// and drops the ones not started (as shutdown() does).
//
//   WorkerPool pool(4);
//   pool.post([] { slowWork(); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::host {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);
  /** Drops the tasks not started, waits for the running ones; later posts are ignored. */
  void shutdown();

 private:
  void work();

  std::size_t threadCount_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace korvane::host
