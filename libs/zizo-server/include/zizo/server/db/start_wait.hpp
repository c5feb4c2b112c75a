#pragma once
// What a program's start waits for, for the program to say beside its log:
// the cloud answers its health check with it while a copy starts. Either
// what the start's last failure of the moment said while it tries again
// (start_retry.hpp), or what a step under way waits for once it has taken a
// while: a step may wait long without failing (a first connection that a
// pooler holds in its queue while the database behind it is down fails only
// at its time limit; an index is built over a large table). And the
// program's word that it stops, which ends such a wait at once. One per
// process, as the start is. Thread-safe.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::db {

enum class StartWaitsFor {
  Nothing,       // not waiting (yet, or again)
  Database,      // the database or its pooler does not answer yet
  LoginRefused,  // the database or its pooler refused the start's login
  LiveTraffic,   // live requests hold a lock the start needs
  IndexBuild,    // an index built on a table in use, beside its writes
};

// What the start's last failure of the moment said; Nothing once a try succeeded.
StartWaitsFor start_waits_for() noexcept;
void set_start_waits_for(StartWaitsFor what) noexcept;

// While it lives, the start is at `label`, which waits for `what` until it
// is done. Steps nest: the innermost is the one under way, the outer one
// again once it ends, as it was.
class StartStep {
 public:
  StartStep(std::string_view label, StartWaitsFor what);
  ~StartStep();
  StartStep(const StartStep&) = delete;
  StartStep& operator=(const StartStep&) = delete;
};

struct StartStepUnderWay {
  std::string label;
  StartWaitsFor waits_for = StartWaitsFor::Nothing;
  std::chrono::steady_clock::duration taken{};
  std::uint64_t number = 0;  // tells one step from the next of the same label
};

// The innermost step under way, if any.
std::optional<StartStepUnderWay> start_step_under_way();

// What the start waits for now: what its last failure said, else what a step
// under way for `after` or longer waits for.
StartWaitsFor start_wait_now(std::chrono::steady_clock::duration after);

// The program stops: a start that waits gives up at its next try.
void stop_waiting_at_start() noexcept;
bool stopped_waiting_at_start() noexcept;

// A short sentence for a health check, without the database's own words
// (which name hosts, ports and logins).
std::string_view start_wait_text(StartWaitsFor what);

}  // namespace zizo::server::db
