#include "zizo/workstation/desks/attempts.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace zizo::workstation::desks {
namespace {

using Instant = std::chrono::steady_clock::time_point;

// An instant later than now (a clock that went back) stays inside the window.
bool left_window(Instant now, Instant attempt) { return now > attempt && now - attempt >= PairingAttempts::kWindow; }

}  // namespace

struct PairingAttempts::Table {
  Clock clock;
  mutable std::mutex mutex;
  // E-mails come from whoever asks: an ordered map cannot be driven into one
  // hash bucket. Only the newest kAllowed attempts are kept; they alone decide
  // whether kAllowed lie within the window.
  std::map<std::string, std::deque<Instant>, std::less<>> emails;
  bool broken = false;
  // A sweep that freed little waits for the table to double before the next,
  // so a flood of new e-mails inside the window is not scanned whole at each.
  std::size_t sweep_at = kSweepAt;

  void sweep(Instant now) {
    std::erase_if(emails, [&](const auto& entry) {
      for (Instant attempt : entry.second)
        if (!left_window(now, attempt)) return false;
      return true;
    });
  }

  bool attempt(std::string_view email) {
    Instant now = clock();
    auto found = emails.find(email);
    if (found == emails.end()) {
      if (emails.size() >= sweep_at) {
        sweep(now);
        sweep_at = std::max(kSweepAt, 2 * emails.size());
      }
      found = emails.emplace(std::string(email), std::deque<Instant>{}).first;
    }
    auto& attempts = found->second;
    std::erase_if(attempts, [&](Instant attempt) { return left_window(now, attempt); });
    const std::size_t earlier = attempts.size();
    attempts.push_back(now);
    if (attempts.size() > kAllowed) attempts.pop_front();
    return earlier < kAllowed;
  }
};

PairingAttempts::PairingAttempts(Clock clock) : table_(std::make_unique<Table>()) { table_->clock = std::move(clock); }

PairingAttempts::~PairingAttempts() = default;

bool PairingAttempts::attempt(std::string_view email) {
  std::lock_guard lock(table_->mutex);
  if (table_->broken) return false;
  try {
    return table_->attempt(email);
  } catch (...) {
    table_->broken = true;
    return false;
  }
}

std::size_t PairingAttempts::size() const {
  std::lock_guard lock(table_->mutex);
  return table_->emails.size();
}

}  // namespace zizo::workstation::desks
