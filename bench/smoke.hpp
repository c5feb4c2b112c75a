#pragma once
// The smoke run every benchmark knows, so that a change that breaks one is
// seen without measuring anything.

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace zizo::bench {

// A smoke run (BENCH_SMOKE=1, as `scripts/bench --smoke` sets it) shows that a
// benchmark still runs from its seed to its figures, in seconds: every size,
// time and round at its smallest. Its figures mean nothing.
inline bool smoke_run() {
  static const bool on = [] {
    const char* text = std::getenv("BENCH_SMOKE");
    return text != nullptr && *text != '\0' && std::string_view(text) != "0";
  }();
  return on;
}

// A size, a time or a count of rounds: `full` when measuring, `smoke` in a
// smoke run.
template <typename T>
T sized(T full, T smoke) {
  return smoke_run() ? smoke : full;
}

// The command line's number at `index` when given (at least `least`), else
// sized(full, smoke).
inline long argument(int argc, char** argv, int index, long full, long smoke, long least = 1) {
  if (argc > index) return std::max(least, std::atol(argv[index]));
  return sized(full, smoke);
}

}  // namespace zizo::bench
