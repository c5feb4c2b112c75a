#pragma once
// Work a request leaves for after its transaction commits (a mail, a relayed
// job), run in the order it was added and never after a rollback. The desk's
// and the control centre's contexts each hold one.

#include <functional>
#include <utility>

namespace zizo::server {

class CommitWork {
 public:
  void add(std::function<void()> work) {
    if (!work_) {
      work_ = std::move(work);
      return;
    }
    work_ = [first = std::move(work_), then = std::move(work)] {
      first();
      then();
    };
  }

  // All that was added, as one call; empty when nothing was.
  std::function<void()> take() { return std::exchange(work_, {}); }

 private:
  std::function<void()> work_{};
};

}  // namespace zizo::server
