/*
 * Records one support read twice, in the clinic's audit log and in zizo_cc_audit, inside one
 * transaction, so that both rows are stored or neither is. log_support_read is the way in: it
 * turns a failure of write_audit into a warning, so its caller gets no error and has none to
 * handle.
 */
#include "zizo/server/desk/help.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

// The query's kind fills entity_type and entity_id is a fixed "-"; what was asked is found in
// `after` alone.
constexpr std::string_view kClinicAudit = R"sql(
  insert into public.audit_log (id, organization_id, actor_id, actor_name, action, entity_type, entity_id, after,
                                origin, created_at)
  values (gen_random_uuid(), $1::uuid, $2::uuid, $3, 'support.viewed', $4, '-', $5, 'cloud', now())
)sql";

constexpr std::string_view kSupportAudit = R"sql(
  insert into public.zizo_cc_audit (staff_id, staff_email, action, organization_id, target, after)
  values ($1::uuid, $2, 'help.viewed', $3::uuid, $4, $5)
)sql";

// A larger query is recorded by its kind alone, so the audit rows stay small
// whatever the query carried.
constexpr std::size_t kLargestStoredWhole = 2000;

// The size is in bytes and the limit itself still fits: 2000 bytes are kept as sent, while 2001
// become an object holding just the kind. That is JSON too, which matters because both inserts
// bind the result as jsonb.
std::string recorded_query(std::string_view kind, std::string_view query) {
  if (query.size() <= kLargestStoredWhole) return std::string(query);
  api::json::Writer w;
  w.begin_object();
  w.key("query");
  w.string(kind);
  w.end_object();
  return w.take();
}

std::expected<void, ApiError> write_audit(db::Pool& pool, const Caller& caller, std::string_view kind,
                                          std::string_view query) {
  // Its own transaction, with the service role's rights: the request's has
  // committed, and the support member may not write these rows.
  auto tx = begin_control(pool);
  if (!tx) return std::unexpected(control_internal_error(tx.error()));
  auto after = recorded_query(kind, query);
  auto org = claim_text(caller, "zizo_org");
  auto actor = fmt::format("Ostrel support ({})", claim_text(caller, "zizo_staff_name"));
  // A caller without a subject gives an empty actor id, which is no uuid, so this insert fails and
  // nothing is recorded.
  auto clinic = tx->query(kClinicAudit, org, claim_sub(caller).value_or(""), actor, kind, db::jsonb(after));
  if (!clinic) return std::unexpected(desk_internal_error(clinic.error()));
  auto support = tx->query(kSupportAudit, claim_text(caller, "zizo_staff"), claim_text(caller, "zizo_staff_email"), org,
                           kind, db::jsonb(after));
  if (!support) return std::unexpected(desk_internal_error(support.error()));
  // Returning before this point leaves the clinic's row uncommitted as well.
  if (auto done = tx->commit(); !done) return std::unexpected(desk_internal_error(done.error()));
  return {};
}

}  // namespace

void log_support_read(db::Pool& pool, const Caller& caller, std::string_view kind, std::string_view query) {
  auto written = write_audit(pool, caller, kind, query);
  if (!written) log::warn("zizo_server::desk::help", "help: could not log a support read: {}", written.error().debug());
}

}  // namespace zizo::server::desk
