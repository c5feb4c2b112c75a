#pragma once
// GET /updates/v1/workstation/{arch}/{version}?id=: whether that PC takes the
// published release now. No authentication: every caller with the same path
// and id gets the same answer. Every failure behind it answers 204: a policy
// that cannot be read offers nothing rather than the release to every PC.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/updates/release.hpp"

#include <expected>
#include <memory>
#include <string>

namespace zizo::server::updates {

// The policy row (none: no pause unless UPDATES_PAUSED, share 100, no roll
// back) and the testers, in one service_role transaction; the database's
// error text when it fails. Blocking.
std::expected<ReleasePolicy, std::string> read_release_policy(db::Pool& pool);

// The route, for a state whose program publishes releases.
http::Router routes(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::updates
