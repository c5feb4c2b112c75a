#include "handlers.hpp"
#include "resent.hpp"

#include "zizo/platform/log.hpp"

namespace zizo::server::sync::cloud {
namespace {

constexpr std::string_view kRevoke =
    "update public.zizo_workstations set revoked_at = now() where id = $1::uuid and revoked_at is null";

constexpr std::string_view kAuditDisconnected = R"sql(
  insert into public.audit_log (id, organization_id, action, entity_type, entity_id, origin, created_at)
  values (gen_random_uuid(), $1::uuid, 'workstation.disconnected', 'workstation', $2, 'workstation', now())
)sql";

void audit_disconnected(db::Pool& pool, const std::string& clinic, const std::string& workstation) {
  auto failed = [](const db::DbError& error) { log::warn(kLog, "workstation.disconnected audit: {}", error.text()); };
  auto tx = begin_service(pool);
  if (!tx) return failed(tx.error());
  if (auto done = tx->query(kAuditDisconnected, clinic, workstation); !done) return failed(done.error());
  if (auto done = tx->commit(); !done) failed(done.error());
}

}  // namespace

Reply<edge::AfterCommit<api::json::Value>> unpair(const std::shared_ptr<db::Pool>& pool, db::Tx& tx,
                                                  const PairedWorkstation& workstation,
                                                  const edge::OptionalBody<api::sync::Unpair>& body) {
  // Every copy of a PC's database holds its token: only the one the cloud
  // takes may end the pairing they share.
  if (auto ours = check_unpair_epoch(tx, workstation.workstation_id, body.body.epoch); !ours)
    return std::unexpected(std::move(ours.error()));
  // A second unpairing that raced this one past the gate changes nothing and
  // still answers as a success.
  if (auto done = tx.query(kRevoke, workstation.workstation_id); !done)
    return std::unexpected(internal_error(done.error()));
  return edge::AfterCommit<api::json::Value>{
      api::json::Object{}, [pool, clinic = workstation.organization_id, id = workstation.workstation_id] {
        audit_disconnected(*pool, clinic, id);
      }};
}

SyncJob unpair_job(std::shared_ptr<db::Pool> pool) {
  return sync_job([pool = std::move(pool)](db::Tx& tx, const PairedWorkstation& workstation,
                                           const edge::OptionalBody<api::sync::Unpair>& body) {
    return unpair(pool, tx, workstation, body);
  });
}

}  // namespace zizo::server::sync::cloud
