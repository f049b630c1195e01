/*
 * Queues session saves and deletions from callers and carries them out one at a time on a worker
 * thread. Each queued code has one place in order_ and an entry in either pending_ or dropped_, so
 * the latest request wins. One mutex guards this state but is released during store calls.
 */
#include "game/session_saver.h"

#include <cstdio>

namespace korvane::server {

// The thread starts here, so thread_ is declared last: run() uses the other members at once.
SessionSaver::SessionSaver(std::unique_ptr<Store> store) : store_(std::move(store)), thread_([this] { run(); }) {}

SessionSaver::~SessionSaver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // run() returns only once order_ is empty, so queued work is still carried out before the join.
  thread_.join();
}

void SessionSaver::save(DedicatedSession session) {
  {
    std::lock_guard lock(mutex_);
    std::string code = session.code;
    // Save, drop, save of one waiting code leaves one entry, in its first place, holding the last
    // record.
    if (!pending_.count(code) && !dropped_.count(code)) order_.push_back(code);
    dropped_.erase(code);
    pending_[code] = std::move(session);
  }
  wake_.notify_one();
}

void SessionSaver::drop(std::string code) {
  {
    std::lock_guard lock(mutex_);
    if (!pending_.count(code) && !dropped_.count(code)) order_.push_back(code);
    pending_.erase(code);
    dropped_[code] = true;
  }
  wake_.notify_one();
}

void SessionSaver::flush() {
  std::unique_lock lock(mutex_);
  // busy_ covers the entry already popped but still being written.
  idle_.wait(lock, [this] { return order_.empty() && !busy_; });
}

void SessionSaver::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !order_.empty(); });
    if (order_.empty()) {
      if (stopping_) return;
      continue;
    }
    std::string code = std::move(order_.front());
    order_.pop_front();
    std::optional<DedicatedSession> record;
    if (auto it = pending_.find(code); it != pending_.end()) {
      record = std::move(it->second);
      pending_.erase(it);
    }
    dropped_.erase(code);
    busy_ = true;
    lock.unlock();
    try {
      if (record) store_->saveDedicatedSession(*record);
      else store_->deleteDedicatedSession(code);
    } catch (const std::exception& e) {
      // The next save of the session tries again; the text names the operation only.
      std::fprintf(stderr, "korvane-server: saving a dedicated session failed: %s\n", e.what());
    }
    lock.lock();
    busy_ = false;
    if (order_.empty()) idle_.notify_all();
  }
}

}  // namespace korvane::server
