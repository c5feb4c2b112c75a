/*
 * Answers a workstation's request for its clinic's lease in one transaction: the workstation's
 * report is stored if it sent one, the roll-back policy is read, the lease is asked for, and the
 * row then standing is returned, whoever holds it. The holder is read before and after the grant,
 * and a change between the two is written to the audit log. A failed statement ends the request
 * with an internal error, except in the audit, which only logs.
 */
#include "handlers.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/sync/cloud/statements.hpp"

#include <boost/describe.hpp>

namespace zizo::server::sync::cloud {
namespace {

constexpr std::string_view kAuditTakeover = R"sql(
  insert into public.audit_log (id, organization_id, actor_id, action, entity_type, entity_id, entity_label,
                                origin, created_at)
  values (gen_random_uuid(), $1::uuid, null, 'workstation.took_over', 'workstation', $2, $3, 'cloud', now())
)sql";

constexpr std::string_view kAuditSavepoint = "took_over_audit";

struct RollBack {
  std::optional<std::string> roll_back;
};
BOOST_DESCRIBE_STRUCT(RollBack, (), (roll_back))

struct Holder {
  std::string holder;
};
BOOST_DESCRIBE_STRUCT(Holder, (), (holder))

struct LeaseRow {
  std::string holder;
  std::optional<std::string> lan;
};
BOOST_DESCRIBE_STRUCT(LeaseRow, (), (holder, lan))

// Written under a savepoint of its own: a failed audit leaves the grant and
// the report standing.
void audit_takeover(db::Tx& tx, const std::string& clinic, const std::string& holder, const std::string& former) {
  // PostgreSQL refuses further statements in a transaction after one fails, so going back to the
  // savepoint is what lets the grant still commit.
  auto failed = [&](const db::DbError& error) {
    log::warn(kLog, "workstation.took_over audit: {}", error.text());
    if (auto back = tx.rollback_to(kAuditSavepoint); !back)
      log::warn(kLog, "workstation.took_over audit: {}", back.error().text());
  };
  if (auto saved = tx.savepoint(kAuditSavepoint); !saved) {
    log::warn(kLog, "workstation.took_over audit: {}", saved.error().text());
    return;
  }
  if (auto done = tx.query(kAuditTakeover, clinic, holder, "from " + former); !done) return failed(done.error());
  if (auto done = tx.release(kAuditSavepoint); !done) failed(done.error());
}

}  // namespace

Reply<api::sync::Lease> lease(db::Tx& tx, const PairedWorkstation& workstation, const api::sync::LeaseRequest& body) {
  const auto& clinic = workstation.organization_id;
  const auto& me = workstation.workstation_id;
  std::optional<std::string> lan = body.lan;
  // An over-long value is dropped, not refused: the grant then gets null for it and the request
  // goes on.
  if (lan && lan->size() > kLongestLan) lan.reset();

  if (const auto& report = body.report) {
    if (auto done = tx.query(sql::kReport, me, report->version, report->backlog, report->backup_age_s, report->clock,
                             report->free_disk_mb);
        !done)
      return std::unexpected(internal_error(done.error()));
  }
  auto policy = tx.one_or_none<RollBack>(sql::kRollBack);
  if (!policy) return std::unexpected(internal_error(policy.error()));
  // Has to be read before the grant, which may replace the holder.
  auto before = tx.one_or_none<Holder>(sql::kLockHolder, clinic);
  if (!before) return std::unexpected(internal_error(before.error()));
  if (auto granted = tx.query(sql::kGrant, clinic, me, lan, kLeaseSeconds, body.want); !granted)
    return std::unexpected(internal_error(granted.error()));
  auto now = tx.one_or_none<LeaseRow>(sql::kLeaseNow, clinic);
  if (!now) return std::unexpected(internal_error(now.error()));

  // A first grant has no former holder and a renewal keeps the same one, so neither is audited;
  // going from A to B is, with the label "from A".
  if (*before && *now && (*before)->holder != (*now)->holder)
    audit_takeover(tx, clinic, (*now)->holder, (*before)->holder);

  api::sync::Lease answer;
  if (*now) {
    answer.yours = (*now)->holder == me;
    answer.holder = (*now)->holder;
    answer.holder_lan = (*now)->lan;
  }
  if (*policy) answer.roll_back = (*policy)->roll_back;
  answer.paired_here = workstation.paired_here;
  return answer;
}

SyncJob lease_job() { return sync_job(lease); }

}  // namespace zizo::server::sync::cloud
