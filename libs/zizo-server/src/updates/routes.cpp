/*
 * Serves the route at which a workstation asks for a newer release. The handler reads the policy
 * from the database, then loads and parses the manifest, and passes both to pick_release with the
 * arch, version and id of the request. An offer is answered with 200 and JSON; every other
 * outcome, failures included, is an empty 204, so a workstation cannot tell a fault from having
 * nothing to install.
 */
#include "zizo/server/updates/routes.hpp"

#include "log_target.hpp"
#include "policy_sql.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/http/coroutine.hpp"
#include "zizo/server/http/query.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/updates/manifest.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>

namespace zizo::server::updates {
namespace {

struct PolicyRow {
  bool paused = false;
  std::int32_t share_percent = 100;
  std::optional<std::string> roll_back;
};
BOOST_DESCRIBE_STRUCT(PolicyRow, (), (paused, share_percent, roll_back))

struct TesterRow {
  std::string workstation_id;
};
BOOST_DESCRIBE_STRUCT(TesterRow, (), (workstation_id))

std::expected<ReleasePolicy, db::DbError> policy_of(db::Pool& pool) {
  auto tx = begin_service(pool, db::Start::WithFirstStatement);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto row = tx->one_or_none<PolicyRow>(kPolicyRow);
  if (!row) return std::unexpected(std::move(row.error()));
  auto testers = tx->rows<TesterRow>(kTesters);
  if (!testers) return std::unexpected(std::move(testers.error()));
  if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed.error()));

  ReleasePolicy policy;
  policy.paused = paused_by_env();
  // Without a policy row the defaults of ReleasePolicy stand, apart from the pause read from the
  // environment.
  if (*row) {
    // Either source can pause, and a row that says false does not lift a pause set in the
    // environment.
    policy.paused = (*row)->paused || policy.paused;
    // The clamp has to come before the narrowing cast: 300 becomes 100 here, where the cast alone
    // would make it 44.
    policy.share_percent = static_cast<std::uint8_t>(std::clamp((*row)->share_percent, 0, 100));
    policy.roll_back = std::move((*row)->roll_back);
  }
  for (auto& tester : *testers) policy.testers.push_back(std::move(tester.workstation_id));
  return policy;
}

// The last `id` of the query, decoded; absent is the empty text.
std::string caller_id(std::string_view query) {
  std::string id;
  // Each match overwrites the one before, which is how the last id wins.
  for (auto& [name, value] : http::query_members(query))
    if (name == "id") id = std::move(value);
  return id;
}

asio::awaitable<http::Response> workstation_release(std::shared_ptr<const AppState> state, http::Request& request) {
  auto nothing = http::empty_response(204);
  if (!state->runtime || !state->releases) co_return nothing;
  Runtime& runtime = *state->runtime;
  std::string arch = http::percent_decode(request.param("arch").value_or(""));
  std::string version = http::percent_decode(request.param("version").value_or(""));
  std::string id = caller_id(request.query());

  // The database calls block their thread, so they run on the blocking pool while this coroutine
  // waits.
  auto policy = co_await run_blocking(blocking_pool(runtime), [&] { return read_release_policy(*state->pool); });
  if (!policy) {
    log::warn(kLog, "release policy: {}", policy.error());
    co_return nothing;
  }
  auto manifest = co_await load_release_manifest(runtime, *state->releases);
  if (!manifest) co_return nothing;
  auto release = release_from_json(*manifest);
  if (!release) {
    log::warn(kLog, "workstation.json is not a release record");
    co_return nothing;
  }
  auto offer = pick_release(*release, *policy, arch, version, id);
  if (!offer) co_return nothing;
  co_return http::json_response(200, offer_json(*offer));
}

}  // namespace

std::expected<ReleasePolicy, std::string> read_release_policy(db::Pool& pool) {
  auto policy = policy_of(pool);
  if (!policy) return std::unexpected(policy.error().text());
  return std::move(*policy);
}

http::Router routes(std::shared_ptr<const AppState> state) {
  http::Router routes;
  // The handler's lambda holds a share of the state and passes it on by value, so the state
  // outlives a request that is suspended.
  routes.route("/updates/v1/workstation/{arch}/{version}", {"GET"},
               http::coroutine([state](http::Request& request) { return workstation_release(state, request); }));
  return routes;
}

}  // namespace zizo::server::updates
