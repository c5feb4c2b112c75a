/*
 * Notices that the local database is no longer the one its sync state was written for, and resets
 * that state. check_database_identity finds this out by comparing a stored identity with the
 * present one, cloud_step_failure from a 409 refusal by the cloud. Both then run
 * start_over_as_restored in a transaction of their own, which takes effect only with their commit.
 * A refusal for a superseded epoch resets nothing and only has its sentence stored.
 */
#include "zizo/workstation/sync/identity.hpp"

#include "zizo/api/sync/change.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <boost/describe/class.hpp>

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::sync";
constexpr std::string_view kKey = "database_identity";

// Joins the server's system identifier and the log table's oid, as in "7300:16402". The first
// changes with a newly initialised server, the second when the table is created again, as by
// restoring a dump.
constexpr std::string_view kIdentity =
    "select (select system_identifier from pg_catalog.pg_control_system())::text || ':' ||"
    " 'public.zizo_sync_log'::regclass::oid::text as identity";

constexpr std::string_view kNewEpoch = R"sql(
  insert into public.zizo_sync_state (key, value) values ($1, pg_catalog.gen_random_uuid()::text)
  on conflict (key) do update set value = excluded.value, updated_at = pg_catalog.now()
)sql";

struct Identity {
  std::string identity;
};
BOOST_DESCRIBE_STRUCT(Identity, (), (identity))

std::expected<void, std::string> keep_superseded(server::db::Pool& pool, const std::string& sentence) {
  auto kept = sync_state_get(pool, kSuperseded);
  if (!kept) return std::unexpected(kept.error());
  // The same sentence again writes nothing, and the warning below comes only when none was stored
  // before, so repeated refusals do not fill the log.
  if (*kept == sentence) return {};
  if (auto stored = sync_state_set(pool, kSuperseded, sentence); !stored) return stored;
  if (!*kept)
    log::warn(kLog,
              "sync: the cloud has taken another copy of this database as this workstation's and takes nothing from "
              "this one: this PC stands by and refuses its desks' work");
  return {};
}

}  // namespace

std::expected<void, std::string> start_over_as_restored(server::db::Tx& tx) {
  // What the data had pulled from the cloud: a row the cloud's log names
  // after it changed at the cloud since, and this database's change of it is
  // older (restored_from, push.cpp).
  auto since = sync_state_get(tx, kRestoredFrom);
  if (!since) return std::unexpected(since.error());
  // An existing mark is kept. This function deletes pulled_to, so a second run before a new copy
  // is finished would otherwise replace the mark with "0.0".
  if (!*since) {
    auto pulled_to = sync_state_get(tx, "pulled_to");
    if (!pulled_to) return std::unexpected(pulled_to.error());
    if (auto kept = sync_state_set(tx, kRestoredFrom, pulled_to->value_or("0.0")); !kept)
      return std::unexpected(kept.error());
  }
  // Transaction ids from another server have no order against this one's, so the whole log is put
  // under the current id. The id blocks and the numbers_checked mark go as well, so nothing
  // reserved or checked under the old state is carried on.
  for (std::string_view statement : {
           "update public.zizo_sync_log set tx = pg_catalog.pg_current_xact_id()",
           "delete from public.zizo_sync_state where key in ('pulled_to', 'superseded')",
           "delete from public.zizo_id_blocks",
           "delete from public.zizo_sync_state where key = 'numbers_checked'",
       }) {
    if (auto done = tx.query(statement); !done) return std::unexpected(done.error().text());
  }
  if (auto epoch = tx.query(kNewEpoch, kEpoch); !epoch) return std::unexpected(epoch.error().text());
  return sync_state_set(tx, "pushed_to", "0.0");
}

std::expected<bool, std::string> check_database_identity(server::db::Pool& pool) {
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  auto rows = tx->query(kIdentity);
  if (!rows) return std::unexpected(rows.error().text());
  auto now = rows->one<Identity>();
  if (!now) return std::unexpected(now.error().text());
  auto stored = sync_state_get(*tx, kKey);
  if (!stored) return std::unexpected(stored.error());
  if (*stored == now->identity) return false;
  // With no identity stored yet, this is a first run: the identity is recorded, nothing is reset
  // and the result is false.
  bool restored = stored->has_value();
  if (restored) {
    if (auto started = start_over_as_restored(*tx); !started) return std::unexpected(started.error());
  }
  // Committed together with the reset: an identity stored without it would match at the next
  // check, and the reset would never happen.
  if (auto kept = sync_state_set(*tx, kKey, now->identity); !kept) return std::unexpected(kept.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  if (restored) log::warn(kLog, "sync: this database was restored: it is copied from the cloud again");
  return restored;
}

// Gives back the cloud's own failure once the local state is adjusted, or the local error if that
// adjustment fails.
StepFailure cloud_step_failure(server::db::Pool& pool, cloud::Failure failure) {
  bool refused = failure.refused() && failure.status == 409;
  if (refused && failure.details == api::sync::kEpochSuperseded) {
    if (auto kept = keep_superseded(pool, failure.message); !kept) return kept.error();
    return failure;
  }
  // The identity check cannot see this case, because a copied data folder keeps both the system
  // identifier and the oid.
  bool behind = refused && failure.details == api::sync::kLogWentBack;
  if (!behind) return failure;
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return tx.error().text();
  if (auto started = start_over_as_restored(*tx); !started) return started.error();
  if (auto done = tx->commit(); !done) return done.error().text();
  log::warn(kLog,
            "sync: this database's change log lies behind what the cloud has written from this PC (its data folder "
            "was put back from a copy, or its disk cloned): it is copied from the cloud again");
  return failure;
}

}  // namespace zizo::workstation::sync
