#include "zizo/server/auth/attempt_limiter.hpp"

#include "zizo/api/unicode.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace zizo::server::auth {
namespace {

using Instant = std::chrono::steady_clock::time_point;

// Keys are chosen by whoever asks, so the table hashes them with a key drawn
// at start (SipHash): nobody can aim many keys at one bucket.
class SeededHash {
 public:
  SeededHash() {
    if (sodium_init() < 0) std::abort();
    crypto_shorthash_keygen(seed_.data());
  }
  std::size_t operator()(const std::string& key) const {
    std::array<unsigned char, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), seed_.data());
    std::size_t value = 0;
    for (std::size_t i = 0; i < sizeof value; ++i) value = (value << 8) | out[i];
    return value;
  }

 private:
  std::array<unsigned char, crypto_shorthash_KEYBYTES> seed_{};
};

// An instant later than now (a clock that went back) counts as younger than any age.
bool at_least(Instant now, Instant event, std::chrono::seconds age) { return now > event && now - event >= age; }

}  // namespace

struct AttemptLimiter::Table {
  Clock clock;
  std::mutex mutex;
  std::unordered_map<std::string, std::deque<Instant>, SeededHash> keys;
  // The checks held per key; a key leaves once its last check ends, so the
  // map holds no more keys than checks run at once.
  std::unordered_map<std::string, std::size_t, SeededHash> checking;
  bool broken = false;
  // A sweep that freed little waits for the table to double before the next,
  // so a flood of new keys inside the window is not scanned whole at each.
  std::size_t sweep_at = kSweepAt;

  // Keeps the key's events inside the window; drops the key when none remain.
  void prune(const std::string& key, Instant now) {
    auto found = keys.find(key);
    if (found == keys.end()) return;
    auto& events = found->second;
    std::erase_if(events, [&](Instant event) { return at_least(now, event, kWindow); });
    if (events.empty()) keys.erase(found);
  }

  void sweep(Instant now) {
    std::erase_if(
        keys, [&](const auto& entry) { return entry.second.empty() || at_least(now, entry.second.back(), kSweepAge); });
  }

  // Runs `step` under the lock; a step that breaks off leaves the table broken
  // and every later operation lets everything through.
  template <class Step>
  auto locked(Step step, decltype(step()) if_broken) -> decltype(step()) {
    std::lock_guard lock(mutex);
    if (broken) return if_broken;
    try {
      return step();
    } catch (...) {
      broken = true;
      return if_broken;
    }
  }
};

AttemptLimiter::AttemptLimiter(Clock clock) : table_(std::make_unique<Table>()) { table_->clock = std::move(clock); }

AttemptLimiter::~AttemptLimiter() = default;

bool AttemptLimiter::rate_limited(std::string_view key) {
  return table_->locked(
      [&] {
        auto lower = api::unicode::to_lower(key);
        table_->prune(lower, table_->clock());
        auto found = table_->keys.find(lower);
        return found != table_->keys.end() && found->second.size() >= kHold;
      },
      false);
}

void AttemptLimiter::rate_record(std::string_view key) {
  table_->locked(
      [&] {
        auto lower = api::unicode::to_lower(key);
        auto now = table_->clock();
        table_->prune(lower, now);
        if (!table_->keys.contains(lower) && table_->keys.size() >= table_->sweep_at) {
          table_->sweep(now);
          table_->sweep_at = std::max(kSweepAt, 2 * table_->keys.size());
        }
        table_->keys[std::move(lower)].push_back(now);
        return 0;
      },
      0);
}

void AttemptLimiter::rate_clear(std::string_view key) {
  table_->locked(
      [&] {
        table_->keys.erase(api::unicode::to_lower(key));
        return 0;
      },
      0);
}

std::optional<AttemptLimiter::Check> AttemptLimiter::begin_check(std::string_view key) {
  auto lower = api::unicode::to_lower(key);
  // A limiter that failed open lets every check through, counting none.
  auto admitted = table_->locked(
      [&]() -> std::optional<bool> {
        auto& held = table_->checking[lower];
        if (held >= kChecksAtOnce) return std::nullopt;
        ++held;
        return true;
      },
      std::optional<bool>(false));
  if (!admitted) return std::nullopt;
  return Check(*admitted ? table_.get() : nullptr, std::move(lower));
}

AttemptLimiter::Check::Check(Check&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), key_(std::move(other.key_)) {}

AttemptLimiter::Check::~Check() {
  if (!table_) return;
  table_->locked(
      [&] {
        auto found = table_->checking.find(key_);
        if (found != table_->checking.end() && --found->second == 0) table_->checking.erase(found);
        return 0;
      },
      0);
}

std::size_t AttemptLimiter::size() const {
  std::lock_guard lock(table_->mutex);
  return table_->keys.size();
}

}  // namespace zizo::server::auth
