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

// The copy that leaves hands its place to the machine the pairing was made
// on, as if just seen: that PC is taken at once when it comes back, and a
// call the leaving copy still had under way takes nothing back.
constexpr std::string_view kLeave = R"sql(
  update public.zizo_workstations set copy_machines = paired_machines, copy_seen_at = now()
   where id = $1::uuid
)sql";

HttpError paired_elsewhere() {
  HttpError error = sync_refusal(409,
                                 "This PC is not the one this workstation was paired on, which may still use the "
                                 "pairing: disconnecting this PC leaves that one paired");
  error.details = std::string(api::sync::kPairedElsewhere);
  return error;
}

std::expected<void, HttpError> leave(db::Pool& pool, const std::string& workstation) {
  auto tx = begin_service(pool);
  if (!tx) return std::unexpected(internal_error(tx.error()));
  if (auto done = tx->query(kLeave, workstation); !done) return std::unexpected(internal_error(done.error()));
  if (auto done = tx->commit(); !done) return std::unexpected(internal_error(done.error()));
  return {};
}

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
  // Every copy of a PC's disk holds its token: only the machine it was paired
  // on may end the pairing they share (the gate let only the copy the cloud
  // takes this far), and of its databases only the one the cloud takes.
  if (workstation.paired_here == false) {
    if (auto left = leave(*pool, workstation.workstation_id); !left) return std::unexpected(std::move(left.error()));
    return std::unexpected(paired_elsewhere());
  }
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
