#pragma once
// The attempt limiter: per key, the times of recent failed attempts, and
// whether the key is held. One per server process, in memory only (empty after
// a start, never shared between a workstation and the cloud). The password
// sign-in counts its failures under the e-mail as sent; the mail hold counts
// mails under "mail:" and the address.
//
// Keys compare without regard to letter case (full Unicode lower-casing). An
// event counts while it is younger than the window; a key is held while it has
// `kHold` or more of them. Each operation holds the one lock only for its own
// short step, so any request thread may call it. Should an operation ever break
// off while holding the lock, the limiter fails open for the rest of its life.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::auth {

class AttemptLimiter {
  struct Table;

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kWindow{600};
  static constexpr std::size_t kHold = 10;
  // A new key arriving at a table this large first drops every key whose
  // newest event is at least kSweepAge old; after a sweep, the next waits
  // until the table has doubled (and is at least this large again).
  static constexpr std::size_t kSweepAt = 5000;
  static constexpr std::chrono::seconds kSweepAge{300};

  // The clock must be monotonic; tests pass their own.
  explicit AttemptLimiter(Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~AttemptLimiter();
  AttemptLimiter(const AttemptLimiter&) = delete;
  AttemptLimiter& operator=(const AttemptLimiter&) = delete;

  // Whether the key is held. Records nothing, but forgets the key's events
  // that have left the window.
  bool rate_limited(std::string_view key);
  // One event under the key, now.
  void rate_record(std::string_view key);
  // Forgets the key and its events.
  void rate_clear(std::string_view key);

  // A password check under a key, counted while it is held. At most
  // kChecksAtOnce run under one key at once: a failure counts only once its
  // bcrypt has run, so without this bound one account's sign-ins sent together
  // would take every thread that bcrypt runs on.
  static constexpr std::size_t kChecksAtOnce = 2;
  class Check {
   public:
    Check(Check&& other) noexcept;
    Check& operator=(Check&&) = delete;
    ~Check();

   private:
    friend class AttemptLimiter;
    Check(Table* table, std::string key) : table_(table), key_(std::move(key)) {}
    Table* table_;  // none once moved from, or from a limiter that failed open
    std::string key_;
  };
  // The key's check while fewer than kChecksAtOnce are held, else none. The
  // limiter must outlive it.
  std::optional<Check> begin_check(std::string_view key);

  // Keys in the table.
  std::size_t size() const;

 private:
  std::unique_ptr<Table> table_;
};

}  // namespace zizo::server::auth
