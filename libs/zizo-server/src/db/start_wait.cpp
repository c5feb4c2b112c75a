#include "zizo/server/db/start_wait.hpp"

#include "zizo/server/db/connection.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace zizo::server::db {
namespace {

using Clock = std::chrono::steady_clock;

// A connection marked is cancelled again this long after its last cancel at
// the earliest: often enough that a statement sent just after one is cut
// short too, seldom enough not to flood the server with cancel requests.
constexpr std::chrono::milliseconds kCancelAgainAfter{250};

std::atomic<bool> start_stopped{false};

struct Step {
  std::string label;
  StartWaitsFor waits_for;
  Clock::time_point since;
  std::uint64_t number;
};

struct Steps {
  std::mutex mutex;
  std::vector<Step> under_way;
  std::uint64_t begun = 0;
  // The last failure of the moment, and how many steps had begun by then: a
  // step numbered above it began since.
  StartWaitsFor failed = StartWaitsFor::Nothing;
  std::uint64_t failed_after = 0;
};

Steps& steps() {
  static Steps instance;
  return instance;
}

struct Marked {
  std::uint64_t number;
  PGcancel* cancel;
  std::optional<Clock::time_point> cancelled;
};

// Held while a cancel is sent, so that a mark is not let go under it.
struct Marks {
  std::mutex mutex;
  std::vector<Marked> marked;
  std::uint64_t made = 0;
};

Marks& marks() {
  static Marks instance;
  return instance;
}

}  // namespace

StartWaitsFor start_waits_for() noexcept {
  auto& all = steps();
  std::lock_guard hold(all.mutex);
  return all.failed;
}

void set_start_waits_for(StartWaitsFor what) noexcept {
  auto& all = steps();
  std::lock_guard hold(all.mutex);
  all.failed = what;
  all.failed_after = all.begun;
}

StartStep::StartStep(std::string_view label, StartWaitsFor what) {
  auto& all = steps();
  std::lock_guard hold(all.mutex);
  all.under_way.push_back({std::string(label), what, Clock::now(), ++all.begun});
}

StartStep::~StartStep() {
  auto& all = steps();
  std::lock_guard hold(all.mutex);
  all.under_way.pop_back();
}

std::optional<StartStepUnderWay> start_step_under_way() {
  auto& all = steps();
  std::lock_guard hold(all.mutex);
  if (all.under_way.empty()) return std::nullopt;
  const auto& step = all.under_way.back();
  return StartStepUnderWay{step.label, step.waits_for, Clock::now() - step.since, step.number};
}

StartWaitsFor start_wait_now(std::chrono::steady_clock::duration after) {
  auto& all = steps();
  std::lock_guard hold(all.mutex);
  const Step* step = all.under_way.empty() ? nullptr : &all.under_way.back();
  if (all.failed != StartWaitsFor::Nothing) {
    // The failure is older than what the start does now.
    if (step && step->number > all.failed_after) return step->waits_for;
    return all.failed;
  }
  return step && Clock::now() - step->since >= after ? step->waits_for : StartWaitsFor::Nothing;
}

CancelledAtStop::CancelledAtStop(Connection& connection) {
  auto& all = marks();
  std::lock_guard hold(all.mutex);
  number_ = ++all.made;
  all.marked.push_back({number_, PQgetCancel(connection.native()), std::nullopt});
}

CancelledAtStop::~CancelledAtStop() {
  auto& all = marks();
  std::lock_guard hold(all.mutex);
  auto found = std::ranges::find(all.marked, number_, &Marked::number);
  if (found == all.marked.end()) return;
  if (found->cancel) PQfreeCancel(found->cancel);
  all.marked.erase(found);
}

void stop_waiting_at_start() {
  start_stopped.store(true, std::memory_order_relaxed);
  auto& all = marks();
  std::lock_guard hold(all.mutex);
  const auto now = Clock::now();
  for (auto& mark : all.marked) {
    if (!mark.cancel || (mark.cancelled && now - *mark.cancelled < kCancelAgainAfter)) continue;
    char failure[256];
    (void)PQcancel(mark.cancel, failure, sizeof failure);
    mark.cancelled = now;
  }
}

bool stopped_waiting_at_start() noexcept { return start_stopped.load(std::memory_order_relaxed); }

std::string_view start_wait_text(StartWaitsFor what) {
  switch (what) {
    case StartWaitsFor::Database:
      return "starting: the database does not answer yet; trying again";
    case StartWaitsFor::LoginRefused:
      return "starting: the database refused the login; trying again";
    case StartWaitsFor::LiveTraffic:
      return "starting: giving way to live requests that hold what the start changes; trying again";
    case StartWaitsFor::IndexBuild:
      return "starting: building an index beside the writes to its table";
    case StartWaitsFor::AnotherStart:
      return "starting: waiting for another copy to finish its start";
    case StartWaitsFor::Nothing:
      break;
  }
  return "starting";
}

}  // namespace zizo::server::db
