#pragma once
// Desk pairing attempts per e-mail, in memory for the life of one serve
// process: an attempt is refused while five attempts of that e-mail, refused
// ones included, lie within the last ten minutes, so at most five reach the
// password check in any ten minutes. Every operation holds the one lock only
// for its own short step.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace zizo::workstation::desks {

class PairingAttempts {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kWindow{600};
  static constexpr std::size_t kAllowed = 5;
  // A new e-mail arriving at a table this large first drops every e-mail whose
  // attempts have all left the window (the same happens to an e-mail that
  // tries again after its attempts have all left it). When the e-mails left
  // are many, the next sweep waits until the table has doubled.
  static constexpr std::size_t kSweepAt = 5000;

  // The clock must be monotonic; tests pass their own.
  explicit PairingAttempts(Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~PairingAttempts();
  PairingAttempts(const PairingAttempts&) = delete;
  PairingAttempts& operator=(const PairingAttempts&) = delete;

  // Records an attempt of `email` (already trimmed and lower-cased) now; false
  // when it is refused. Should a step ever break off while holding the lock,
  // every later attempt is refused and nothing more is recorded.
  bool attempt(std::string_view email);

  // E-mails in the table.
  std::size_t size() const;

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

}  // namespace zizo::workstation::desks
