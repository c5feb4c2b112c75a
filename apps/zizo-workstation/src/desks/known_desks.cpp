/*
 * Remembers in memory, by key hash, when each desk was last vouched for, so that a lookup says yes
 * until kTrusted has passed. A lookup removes nothing; a vouch clears expired entries once the map
 * is large. One mutex guards the map, and the clock is read before it is taken.
 */
#include "zizo/workstation/desks/known_desks.hpp"

#include <map>
#include <mutex>

namespace zizo::workstation::desks {
namespace {

using Instant = std::chrono::steady_clock::time_point;

// An instant later than now (a clock that went back) counts as just vouched.
bool expired(Instant now, Instant vouched) { return now > vouched && now - vouched >= KnownDesks::kTrusted; }

}  // namespace

struct KnownDesks::Table {
  Clock clock;
  mutable std::mutex mutex;
  std::map<std::string, Instant, std::less<>> desks;
};

KnownDesks::KnownDesks(Clock clock) : table_(std::make_unique<Table>()) { table_->clock = std::move(clock); }

KnownDesks::~KnownDesks() = default;

bool KnownDesks::vouched(std::string_view key_sha256) const {
  // Another thread may store a later instant before this one gets the lock; expired() counts that
  // entry as fresh.
  Instant now = table_->clock();
  std::lock_guard lock(table_->mutex);
  auto found = table_->desks.find(key_sha256);
  return found != table_->desks.end() && !expired(now, found->second);
}

void KnownDesks::vouch(std::string_view key_sha256) {
  Instant now = table_->clock();
  std::lock_guard lock(table_->mutex);
  auto& desks = table_->desks;
  // kSweepAt is no cap: fresh entries survive the sweep and the new one is still added.
  if (desks.size() >= kSweepAt) std::erase_if(desks, [&](const auto& desk) { return expired(now, desk.second); });
  auto found = desks.find(key_sha256);
  if (found == desks.end())
    desks.emplace(std::string(key_sha256), now);
  else
    found->second = now;
}

}  // namespace zizo::workstation::desks
