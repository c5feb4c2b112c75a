#include "zizo/server/db/start_wait.hpp"

#include <atomic>

namespace zizo::server::db {
namespace {

std::atomic<StartWaitsFor> waits_for_now{StartWaitsFor::Nothing};
std::atomic<bool> start_stopped{false};

}  // namespace

StartWaitsFor start_waits_for() noexcept { return waits_for_now.load(std::memory_order_relaxed); }

void set_start_waits_for(StartWaitsFor what) noexcept { waits_for_now.store(what, std::memory_order_relaxed); }

void stop_waiting_at_start() noexcept { start_stopped.store(true, std::memory_order_relaxed); }

bool stopped_waiting_at_start() noexcept { return start_stopped.load(std::memory_order_relaxed); }

std::string_view start_wait_text(StartWaitsFor what) {
  switch (what) {
    case StartWaitsFor::Database:
      return "starting: the database does not answer yet; trying again";
    case StartWaitsFor::LiveTraffic:
      return "starting: giving way to live requests that hold what the start changes; trying again";
    case StartWaitsFor::Nothing:
      break;
  }
  return "starting";
}

}  // namespace zizo::server::db
