/*
 * Pairs a PC with the clinic of the administrator who asks. pair() checks the name and machine,
 * finds the clinic through the caller's account, and inserts a workstation with a fresh token, of
 * which the database gets only the SHA-256 hash. The reply is an AfterCommit whose action writes
 * the audit row in a second transaction, so a pairing that was rolled back leaves no audit row and
 * a failed audit is only logged.
 */
#include "handlers.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

namespace zizo::server::sync::cloud {
namespace {

// The refusal in pair() spells this number out, so the two change together.
constexpr std::size_t kLongestName = 60;
constexpr std::size_t kTokenBytes = 32;

// A deleted or banned account pairs no PC, as it pairs no desk.
constexpr std::string_view kAdministratorsClinic = R"sql(
  select p.organization_id::text as organization_id
    from public.profiles p
    join auth.users u on u.id = p.id
   where p.id = public.zizo_uuid($1) and p.role = 'admin' and p.organization_id is not null
     and u.deleted_at is null and (u.banned_until is null or u.banned_until <= now())
)sql";

// The machine that pairs is the one whose disconnect may end the pairing,
// and the copy taken until another shows itself.
constexpr std::string_view kInsertWorkstation = R"sql(
  insert into public.zizo_workstations (organization_id, name, token_sha256, paired_by, paired_machines,
                                        copy_machines, copy_seen_at)
  values ($1::uuid, $2, $3, $4::uuid, $5::text[], $5::text[], case when $5::text[] is not null then now() end)
  returning id::text as id
)sql";

constexpr std::string_view kAuditPaired = R"sql(
  insert into public.audit_log (id, organization_id, actor_id, action, entity_type, entity_id, entity_label,
                                origin, created_at)
  values (gen_random_uuid(), $1::uuid, $2::uuid, 'workstation.paired', 'workstation', $3, $4, 'cloud', now())
)sql";

struct Clinic {
  std::string organization_id;
};
BOOST_DESCRIBE_STRUCT(Clinic, (), (organization_id))

struct Inserted {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Inserted, (), (id))

// The audit row, once the pairing has committed; its failure leaves the pairing standing.
void audit_paired(db::Pool& pool, const std::string& clinic, const std::string& administrator,
                  const std::string& workstation, const std::string& name) {
  auto failed = [](const db::DbError& error) { log::warn(kLog, "workstation.paired audit: {}", error.text()); };
  auto tx = begin_service(pool);
  if (!tx) return failed(tx.error());
  // Returning here leaves the transaction uncommitted, so no audit row is written.
  if (auto done = tx->query(kAuditPaired, clinic, administrator, workstation, name); !done) return failed(done.error());
  if (auto done = tx->commit(); !done) failed(done.error());
}

}  // namespace

Reply<edge::AfterCommit<api::sync::Paired>> pair(const std::shared_ptr<db::Pool>& pool, db::Tx& tx,
                                                 const Caller& administrator, const api::sync::PairRequest& body) {
  auto name = std::string(api::unicode::trim(body.name));
  // Counted after trimming, so a name of blanks has length 0 and is refused; a length of 60 passes
  // and 61 does not.
  auto length = api::unicode::char_count(name);
  if (length == 0 || length > kLongestName)
    return std::unexpected(sync_refusal(422, "Give this PC a name of up to 60 letters"));
  auto machine = machine_header(body.machine);
  if (!machine) return std::unexpected(std::move(machine.error()));
  auto sub = claim_sub(administrator).value_or("");

  // The clinic comes from the caller's profile and not from the request, so an administrator can
  // pair a PC only into that clinic.
  auto clinic = tx.one_or_none<Clinic>(kAdministratorsClinic, sub);
  if (!clinic) return std::unexpected(internal_error(clinic.error()));
  if (!*clinic) return std::unexpected(sync_refusal(403, "Only the clinic's administrator can pair a workstation"));
  auto organization = std::move((*clinic)->organization_id);

  auto token = tokens::random_hex(kTokenBytes);
  // Without a machine $5 is a typed null: both machine columns are inserted as null, and the
  // statement's case leaves copy_seen_at null as well.
  auto inserted = tx.one<Inserted>(kInsertWorkstation, organization, name, tokens::sha256_hex(token), sub,
                                   *machine ? db::to_param(**machine) : db::null(db::Type::TextArray));
  if (!inserted) return std::unexpected(internal_error(inserted.error()));

  // The plain token leaves only in this reply and cannot be read back from its stored hash. The
  // organization is copied, since the action below needs it too.
  api::sync::Paired paired{inserted->id, organization, std::move(token)};
  return edge::AfterCommit<api::sync::Paired>{std::move(paired),
                                              [pool, organization, sub, workstation = inserted->id, name] {
                                                audit_paired(*pool, organization, sub, workstation, name);
                                              }};
}

// Works for a Caller, not a PairedWorkstation as mail_job does: before the pairing there is no
// workstation to act for.
edge::Job<Caller, HttpError> pair_job(std::shared_ptr<db::Pool> pool) {
  return sync_job(
      [pool = std::move(pool)](db::Tx& tx, const Caller& administrator, const api::sync::PairRequest& body) {
        return pair(pool, tx, administrator, body);
      });
}

}  // namespace zizo::server::sync::cloud
