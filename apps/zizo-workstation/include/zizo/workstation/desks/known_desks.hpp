#pragma once
// The desks the guard found paired in the last minute, by the SHA-256 of
// their key, so that a desk's requests within that minute pass on the I/O
// thread without a word to the database. A desk revoked or forgotten in the
// meantime passes until its minute is out, the same minute by which the guard
// lets last_seen_at lag; then the database is asked again. Each operation
// holds the one lock only for its own short step.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zizo::workstation::desks {

class KnownDesks {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kTrusted{60};
  // Only desks the database vouched for are kept, so the table stays as small
  // as the clinic's desks; past this size a new one first drops the expired.
  static constexpr std::size_t kSweepAt = 256;

  // The clock must be monotonic; tests pass their own.
  explicit KnownDesks(Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~KnownDesks();
  KnownDesks(const KnownDesks&) = delete;
  KnownDesks& operator=(const KnownDesks&) = delete;

  // Whether the database vouched for the key of that hash less than a minute ago.
  bool vouched(std::string_view key_sha256) const;
  // The database vouched for it now.
  void vouch(std::string_view key_sha256);

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

}  // namespace zizo::workstation::desks
