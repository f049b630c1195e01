// Writes dedicated sessions to the store on a thread of its own, so the game
// thread never waits for the database. Only the newest record of each
// session is kept while it waits; a drop removes the session.
//
//   SessionSaver saver(std::move(store));
//   saver.save(record);     // from the game thread
//   saver.flush();          // at shutdown: everything queued is written
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/store.h"

namespace korvane::server {

class SessionSaver {
 public:
  explicit SessionSaver(std::unique_ptr<Store> store);
  ~SessionSaver();
  SessionSaver(const SessionSaver&) = delete;
  SessionSaver& operator=(const SessionSaver&) = delete;

  void save(DedicatedSession session);
  void drop(std::string code);
  /** Waits until everything queued so far is written. */
  void flush();

 private:
  void run();

  std::unique_ptr<Store> store_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::string> order_;                    // codes in the order they were queued
  std::map<std::string, DedicatedSession> pending_;  // the newest record per code
  std::map<std::string, bool> dropped_;
  bool busy_ = false, stopping_ = false;
  std::thread thread_;
};

}  // namespace korvane::server
