#include "zizo/workstation/sync/pull.hpp"

#include "zizo/workstation/sync/apply_remote.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <future>

namespace zizo::workstation::sync {
namespace {

using Fetched = std::expected<api::sync::Pulled, cloud::Failure>;
using Clock = std::chrono::steady_clock;

// The page after `after`, asked on a thread of its own while this thread
// writes the page before it: the client is used by that thread alone until
// the answer is taken. Without a spare thread the page is asked when taken.
std::future<Fetched> fetch_ahead(const cloud::CloudClient& client, std::string after, const cloud::LogPlace& place) {
  return std::async(std::launch::async | std::launch::deferred,
                    [&client, after = std::move(after), &place] { return cloud::pull(client, after, place); });
}

// The page's changes and its `next` as `pulled_to`, in one transaction.
std::expected<void, StepFailure> apply_page(server::db::Pool& pool, api::sync::Pulled& page) {
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  RemoteApplied applied;
  if (!page.changes.empty()) {
    auto written = apply_remote_changes(*tx, std::move(page.changes));
    if (!written) return std::unexpected(written.error());
    applied = std::move(*written);
  }
  if (auto moved = sync_state_set(*tx, "pulled_to", page.next); !moved) return std::unexpected(moved.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  log_set_aside(applied.set_aside);
  return {};
}

}  // namespace

std::expected<PulledPage, StepFailure> pull_page(server::db::Pool& pool, const cloud::CloudClient& client) {
  auto stored = sync_state_get(pool, "pulled_to");
  if (!stored) return std::unexpected(stored.error());
  // Every pull names where this PC's own log stands, so that the cloud tells
  // a log that went back even while it has nothing to push.
  auto pushed_to = sync_state_get(pool, "pushed_to");
  if (!pushed_to) return std::unexpected(pushed_to.error());
  auto epoch = sync_state_get(pool, kEpoch);
  if (!epoch) return std::unexpected(epoch.error());
  const cloud::LogPlace place{pushed_to->value_or("0.0"), std::move(*epoch), std::nullopt};
  auto started = Clock::now();
  Fetched pulled = cloud::pull(client, stored->value_or("0.0"), place);
  if (!pulled) return std::unexpected(cloud_step_failure(pool, std::move(pulled.error())));
  for (;;) {
    std::future<Fetched> ahead;
    if (pulled->more && Clock::now() - started < kPullBudget) ahead = fetch_ahead(client, pulled->next, place);
    // A failed page drops the one asked ahead: leaving waits for its answer.
    if (auto applied = apply_page(pool, *pulled); !applied) return std::unexpected(applied.error());
    PulledPage done{pulled->more, pulled->now, pulled->update_wanted};
    if (!ahead.valid()) return done;
    auto next = ahead.get();
    // The page written stands with its position; the next round asks again.
    if (!next) return done;
    pulled = std::move(next);
  }
}

}  // namespace zizo::workstation::sync
