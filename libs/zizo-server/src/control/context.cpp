/*
 * Joins the work added for after the commit into one callable that keeps the order added; taking
 * it leaves the context with none.
 */
#include "context.hpp"

#include <utility>

namespace zizo::server::control {

void Context::after_commit(std::function<void()> work) {
  if (!after_commit_) {
    after_commit_ = std::move(work);
    return;
  }
  after_commit_ = [first = std::move(after_commit_), then = std::move(work)] {
    first();
    then();
  };
}

std::function<void()> Context::take_after_commit() { return std::exchange(after_commit_, {}); }

}  // namespace zizo::server::control
