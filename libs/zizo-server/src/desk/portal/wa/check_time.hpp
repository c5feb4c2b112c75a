#pragma once
// The instant the sign-in steps compare a login's expires_at with: the
// server's clock at that moment, bound as timestamptz (the database's clock
// only stamps confirmed_at).

#include "zizo/server/db/pool.hpp"
#include "zizo/server/state.hpp"

namespace zizo::server::desk::portal::wa {

db::Param check_time(const AppState& state);

}  // namespace zizo::server::desk::portal::wa
