#pragma once
// The clocks of the sync loop, replaced in tests: the PC's clock for the
// report and the clock offset, its local hour for the rollback's night, and a
// monotonic clock for the takeover timers and the pauses.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace zizo::workstation::sync {

struct SyncClock {
  using Monotonic = std::chrono::steady_clock::time_point;
  std::function<std::int64_t()> wall_seconds;  // seconds since 1970
  std::function<std::optional<int>()> local_hour;
  std::function<Monotonic()> monotonic;
  // Pauses last 1/scale of their time and timers run scale times faster.
  double scale = 1;

  // The real clocks, sped up by OSTREL_TIME_SCALE (a positive number) when set.
  static SyncClock real();
};

}  // namespace zizo::workstation::sync
