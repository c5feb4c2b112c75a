/*
 * Counts recent attempts per email address so that a caller can turn away an address that tries
 * too often. One call to held both asks and records, under one mutex, so two requests at once
 * cannot both take the last free place.
 */
#include "zizo/server/auth/workspace_attempts.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace zizo::server::auth {

struct WorkspaceAttempts::List {
  Clock clock;
  std::mutex mutex;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> entries;  // oldest first
  bool broken = false;
};

WorkspaceAttempts::WorkspaceAttempts(Clock clock) : list_(std::make_unique<List>()) { list_->clock = std::move(clock); }

WorkspaceAttempts::~WorkspaceAttempts() = default;

bool WorkspaceAttempts::held(std::string_view email) {
  std::lock_guard lock(list_->mutex);
  if (list_->broken) return false;
  try {
    auto now = list_->clock();
    // An entry from after now (a clock that went back) stays.
    std::erase_if(list_->entries,
                  [&](const auto& entry) { return now > entry.second && now - entry.second >= kWindow; });
    auto count =
        std::ranges::count(list_->entries, email, [](const auto& entry) -> std::string_view { return entry.first; });
    // A refused attempt is not recorded, so repeated tries don't lengthen the hold; it ends as the
    // earlier entries reach kWindow.
    if (static_cast<std::size_t>(count) >= kHold) return true;
    list_->entries.emplace_back(std::string(email), now);
    return false;
  } catch (...) {
    // From here on held answers false without touching the entries.
    list_->broken = true;
    return false;
  }
}

}  // namespace zizo::server::auth
