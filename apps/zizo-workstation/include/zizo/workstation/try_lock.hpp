#pragma once
// A lock that is only ever tried, never waited for: the second caller is
// refused at once. Copies share the one lock.

#include <atomic>
#include <memory>
#include <utility>

namespace zizo::workstation {

class TryLock {
 public:
  // Holds the lock until dropped; `taken()` is false when another held it.
  class Turn {
   public:
    explicit Turn(std::shared_ptr<std::atomic<bool>> held) : held_(std::move(held)) { taken_ = !held_->exchange(true); }
    ~Turn() {
      if (taken_) held_->store(false);
    }
    Turn(Turn&& other) noexcept : held_(other.held_), taken_(std::exchange(other.taken_, false)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    bool taken() const { return taken_; }

   private:
    std::shared_ptr<std::atomic<bool>> held_;
    bool taken_ = false;
  };

  Turn try_take() const { return Turn(held_); }

 private:
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zizo::workstation
