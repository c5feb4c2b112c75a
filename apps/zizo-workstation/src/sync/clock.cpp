/*
 * Builds the sync clock from three callables: wall seconds, local hour and a monotonic time that
 * an environment variable can speed up or slow down. Only the monotonic time is scaled.
 */
#include "zizo/workstation/sync/clock.hpp"

#include "zizo/workstation/sync/rollback.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace zizo::workstation::sync {
namespace {

double time_scale() {
  const char* text = std::getenv("OSTREL_TIME_SCALE");
  if (!text || !*text) return 1;
  char* end = nullptr;
  double scale = std::strtod(text, &end);
  // Trailing text, infinity, NaN, zero and negatives all fall back to 1: "60" gives 60, "60x"
  // gives 1.
  if (*end != '\0' || !std::isfinite(scale) || scale <= 0) return 1;
  return scale;
}

}  // namespace

SyncClock SyncClock::real() {
  double scale = time_scale();
  auto start = std::chrono::steady_clock::now();
  return SyncClock{
      .wall_seconds =
          [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
      .local_hour = [] { return sync::local_hour(); },
      .monotonic =
          [start, scale] {
            // At a scale of 60, one real second moves this clock on by a minute.
            auto passed = std::chrono::steady_clock::now() - start;
            return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(passed * scale);
          },
      .scale = scale,
  };
}

}  // namespace zizo::workstation::sync
