#pragma once
// What a program's start waits for, for the program to say beside its log:
// the cloud answers its health check with it while a copy starts. Either
// what the start's last failure of the moment said while it tries again
// (start_retry.hpp), or what a step under way waits for once it has taken a
// while: a step may wait long without failing (a first connection that a
// pooler holds in its queue while the database behind it is down fails only
// at its time limit; an index is built over a large table; another copy
// holds the start lock). A step begun after the last failure is what the
// start does now, so it is told in the failure's place. And the program's
// word that it stops, which ends such a wait at once, cancelling the
// statement a connection of the start runs. One per process, as the start
// is. Thread-safe.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::db {

class Connection;

enum class StartWaitsFor {
  Nothing,       // not waiting (yet, or again)
  Database,      // the database or its pooler does not answer yet
  LoginRefused,  // the database or its pooler refused the start's login
  LiveTraffic,   // live requests hold a lock the start needs
  IndexBuild,    // an index built on a table in use, beside its writes
  AnotherStart,  // another copy holds the start lock while it starts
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

// What the start waits for now: what a step begun since the last failure
// waits for, else what that failure said, else what a step under way for
// `after` or longer waits for.
StartWaitsFor start_wait_now(std::chrono::steady_clock::duration after);

// While it lives, a stop cancels the statement `connection` runs, from the
// stopping thread: a start blocked in a statement (an index build waiting
// for old transactions, a lock) ends when told, not when the statement does.
// Made on the thread that uses the connection, which must outlive it.
class CancelledAtStop {
 public:
  explicit CancelledAtStop(Connection& connection);
  ~CancelledAtStop();
  CancelledAtStop(const CancelledAtStop&) = delete;
  CancelledAtStop& operator=(const CancelledAtStop&) = delete;

 private:
  std::uint64_t number_;
};

// The program stops: a start that waits gives up at its next try, and the
// statements of the connections the start marked (CancelledAtStop) are
// cancelled, now and at each later call while they are marked, so that one
// sent just after a cancel is cancelled too. Blocking (a cancel is a
// connection of its own to the server): not on an I/O thread.
void stop_waiting_at_start();
bool stopped_waiting_at_start() noexcept;

// A short sentence for a health check, without the database's own words
// (which name hosts, ports and logins).
std::string_view start_wait_text(StartWaitsFor what);

}  // namespace zizo::server::db
