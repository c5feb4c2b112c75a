#pragma once
// The workspace sign-up's own attempt list: per e-mail, the sign-ups of the
// last hour, so that one address opens at most kHold clinics an hour. One per
// server process, in memory only, apart from the attempt limiter. Asking and
// recording are one step under one lock, so two sign-ups of one address never
// both pass the hold. Should a step break off under the lock, the list holds
// nobody for the rest of its life.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace zizo::server::auth {

class WorkspaceAttempts {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kWindow{3600};
  static constexpr std::size_t kHold = 5;

  // The clock must be monotonic; tests pass their own.
  explicit WorkspaceAttempts(Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~WorkspaceAttempts();
  WorkspaceAttempts(const WorkspaceAttempts&) = delete;
  WorkspaceAttempts& operator=(const WorkspaceAttempts&) = delete;

  // True when the address (already trimmed and lower-cased, compared byte for
  // byte) has kHold sign-ups inside the window: nothing is recorded. Otherwise
  // this one is recorded now and the answer is false.
  bool held(std::string_view email);

 private:
  struct List;
  std::unique_ptr<List> list_;
};

}  // namespace zizo::server::auth
