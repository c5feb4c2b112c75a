#pragma once
// The portal's limits count rows and then add one (a code sent, a wrong code,
// a sign-in started, a failed search): two requests of one key that counted
// at once would both pass. Each request first takes the lock of its keys,
// held to the end of its transaction, so the second counts after the first
// has committed or gone.

#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <string>
#include <vector>

namespace zizo::server::desk::portal {

// Waits for the locks of `keys` (texts naming a limit and what it counts,
// "portal.code.address:ada@example.com"), taking them in one order so two
// requests that share keys never wait on each other for good.
std::expected<void, db::DbError> hold_limits(db::Tx& tx, std::vector<std::string> keys);

}  // namespace zizo::server::desk::portal
