// The ports as the journal sees them: the host's real clock held still for
// the length of one operation (so an entry's `realMs` is every reading the
// operation made), and the key/value store with its outside values noted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane/core.h"
#include "korvane/journal.h"

namespace korvane {

class StampedClock final : public RealClock {
 public:
  explicit StampedClock(std::unique_ptr<RealClock> host) : host_(std::move(host)) {}
  std::int64_t nowMs() override { return held_ ? *held_ : host_->nowMs(); }
  void hold(std::int64_t ms) { held_ = ms; }
  void release() { held_.reset(); }

 private:
  std::unique_ptr<RealClock> host_;
  std::optional<std::int64_t> held_;
};

// A clock set from outside only: the replay of a journal made on the host's clock.
class SettableClock final : public RealClock {
 public:
  explicit SettableClock(std::int64_t ms) : now_(ms) {}
  std::int64_t nowMs() override { return now_; }
  void set(std::int64_t ms) { now_ = ms; }

 private:
  std::int64_t now_;
};

// Notes every read whose value the engine could not know from its own
// writes and earlier reads; the replay puts those values back first.
class JournaledStore final : public KeyValueStore {
 public:
  JournaledStore(std::unique_ptr<KeyValueStore> store, std::shared_ptr<Journal> journal)
      : store_(std::move(store)), journal_(std::move(journal)) {}

  std::optional<std::string> get(std::string_view key) const override {
    std::optional<std::string> value = store_->get(key);
    Known* known = find(key);
    if (!known || known->value != value) {
      journal_->noteStoreRead(key, value);
      remember(key, value);
    }
    return value;
  }
  bool set(std::string_view key, std::string_view value) override {
    bool written = store_->set(key, value);
    // A refused write leaves the old value, which a later read notes.
    if (written) remember(key, std::string(value));
    else forget(key);
    return written;
  }
  void remove(std::string_view key) override {
    store_->remove(key);
    remember(key, std::nullopt);
  }
  std::vector<std::string> keys() const override { return store_->keys(); }

  // A read that only the journal itself needs (its saved copy, at a
  // recovery): no replay depends on it, so it is not noted, only known.
  std::optional<std::string> peek(std::string_view key) const {
    std::optional<std::string> value = store_->get(key);
    remember(key, value);
    return value;
  }

  // The replay's side: the value the original run read, put back unnoted.
  void restore(std::string_view key, const std::optional<std::string>& value) {
    if (value) store_->set(key, *value);
    else store_->remove(key);
  }

 private:
  struct Known {
    std::string key;
    std::optional<std::string> value;
  };
  Known* find(std::string_view key) const {
    for (auto& k : known_) {
      if (k.key == key) return &k;
    }
    return nullptr;
  }
  void remember(std::string_view key, std::optional<std::string> value) const {
    if (Known* k = find(key)) k->value = std::move(value);
    else known_.push_back({std::string(key), std::move(value)});
  }
  void forget(std::string_view key) {
    for (auto it = known_.begin(); it != known_.end(); ++it) {
      if (it->key == key) {
        known_.erase(it);
        return;
      }
    }
  }

  std::unique_ptr<KeyValueStore> store_;
  std::shared_ptr<Journal> journal_;
  mutable std::vector<Known> known_;
};

}  // namespace korvane
