/*
 * Reads the state's configured clock, cuts it to whole milliseconds and binds the count since the
 * epoch as a query parameter.
 */
#include "check_time.hpp"

#include "../commands.hpp"
#include "zizo/server/state.hpp"

#include <chrono>

namespace zizo::server::desk::portal::wa {

db::Param check_time(const AppState& state) {
  auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(state.config.clock());
  return timestamp_param(now.time_since_epoch().count());
}

}  // namespace zizo::server::desk::portal::wa
