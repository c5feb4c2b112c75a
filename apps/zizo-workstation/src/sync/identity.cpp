#include "zizo/workstation/sync/identity.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <boost/describe/class.hpp>

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::sync";
constexpr std::string_view kKey = "database_identity";

constexpr std::string_view kIdentity =
    "select (select system_identifier from pg_catalog.pg_control_system())::text || ':' ||"
    " 'public.zizo_sync_log'::regclass::oid::text as identity";

struct Identity {
  std::string identity;
};
BOOST_DESCRIBE_STRUCT(Identity, (), (identity))

}  // namespace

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
  bool restored = stored->has_value();
  if (restored) {
    // What the backup had pulled from the cloud: a row the cloud's log names
    // after it changed at the cloud since, and the backup's change of it is
    // older (restored_from, push.cpp).
    auto pulled_to = sync_state_get(*tx, "pulled_to");
    if (!pulled_to) return std::unexpected(pulled_to.error());
    if (auto kept = sync_state_set(*tx, kRestoredFrom, pulled_to->value_or("0.0")); !kept)
      return std::unexpected(kept.error());
    for (std::string_view statement : {
             "update public.zizo_sync_log set tx = pg_catalog.pg_current_xact_id()",
             "delete from public.zizo_sync_state where key = 'pulled_to'",
             "delete from public.zizo_id_blocks",
         }) {
      if (auto done = tx->query(statement); !done) return std::unexpected(done.error().text());
    }
    if (auto reset = sync_state_set(*tx, "pushed_to", "0.0"); !reset) return std::unexpected(reset.error());
  }
  if (auto kept = sync_state_set(*tx, kKey, now->identity); !kept) return std::unexpected(kept.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  if (restored) log::warn(kLog, "sync: this database was restored: it is copied from the cloud again");
  return restored;
}

}  // namespace zizo::workstation::sync
