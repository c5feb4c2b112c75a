#include "zizo/server/db/start_wait.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace zizo::server::db {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<StartWaitsFor> waits_for_now{StartWaitsFor::Nothing};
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
};

Steps& steps() {
  static Steps instance;
  return instance;
}

}  // namespace

StartWaitsFor start_waits_for() noexcept { return waits_for_now.load(std::memory_order_relaxed); }

void set_start_waits_for(StartWaitsFor what) noexcept { waits_for_now.store(what, std::memory_order_relaxed); }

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
  if (auto failed = start_waits_for(); failed != StartWaitsFor::Nothing) return failed;
  auto step = start_step_under_way();
  return step && step->taken >= after ? step->waits_for : StartWaitsFor::Nothing;
}

void stop_waiting_at_start() noexcept { start_stopped.store(true, std::memory_order_relaxed); }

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
    case StartWaitsFor::Nothing:
      break;
  }
  return "starting";
}

}  // namespace zizo::server::db
