/*
 * Puts a write-off back on the books by adding a second row with the negated amount that points at
 * the first through `reverses_id`; the first row is not changed here. The refusals that need no
 * lock come first, then the visit is locked, and only then is an earlier reinstatement looked for.
 * The new row goes through `write_off_and_audit`, the same path a write-off takes.
 */
#include "frame.hpp"
#include "write_off_rows.hpp"

#include "zizo/api/unicode.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::records {
namespace {

constexpr std::string_view kWriteOff = R"sql(
  select patient_id::text as patient_id, patient_profile_id, coalesce(kobo_of(amount), 0) as amount, category,
         reverses_id::text as reverses_id
    from write_offs where organization_id = get_my_org_id() and id = zizo_uuid($1)
)sql";

// Two desks reinstating the same write-off take turns on the visit's row,
// the lock apply_write_off takes too; the second then sees the first's
// reinstatement. The write-off's own row cannot be locked: write_offs has no
// update policy, so "for update" would find nothing.
constexpr std::string_view kLockVisit = R"sql(
  select id from patients where id = $1::bigint and organization_id = get_my_org_id() for update
)sql";

// Names no clinic of its own: `kWriteOff` has already found the id in the caller's clinic by the
// time this runs.
constexpr std::string_view kEarlierReinstatement =
    "select id::text as id from write_offs where reverses_id = zizo_uuid($1)";

struct WriteOffRow {
  std::string patient_id;
  std::optional<std::int64_t> patient_profile_id;
  std::int64_t amount = 0;
  std::string category;
  std::optional<std::string> reverses_id;
};
BOOST_DESCRIBE_STRUCT(WriteOffRow, (), (patient_id, patient_profile_id, amount, category, reverses_id))

}  // namespace

std::expected<wire::RecordsReply, ApiError> reverse_write_off(Context& ctx,
                                                              const wire::records_command::ReverseWriteOff& request) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  const auto now = ctx.now();
  std::string reason(api::unicode::trim(request.reason));
  if (reason.empty()) return std::unexpected(refused("Say why this balance is going back on the books."));
  auto found = tx.one_or_none<WriteOffRow>(kWriteOff, request.write_off_id);
  if (!found) return std::unexpected(desk_internal_error(found.error()));
  if (!*found) return std::unexpected(refused("That write-off is not in this clinic."));
  const auto& written = **found;
  // A reinstatement cannot itself be reinstated, so a `reverses_id` made here points at an
  // original write-off and chains do not form.
  if (written.reverses_id) return std::unexpected(refused("That row is itself a reversal."));
  // The lock has to come before the search below. With the two swapped, both desks could find no
  // earlier reinstatement and both add one.
  if (auto locked = tx.query(kLockVisit, written.patient_id); !locked)
    return std::unexpected(desk_internal_error(locked.error()));
  auto earlier = tx.query(kEarlierReinstatement, request.write_off_id);
  if (!earlier) return std::unexpected(desk_internal_error(earlier.error()));
  if (earlier->rows() > 0) return std::unexpected(refused("That write-off has already been reinstated."));

  // Category and patient profile are carried over from the original, while the caller is recorded
  // as the approver. An amount of 150000 kobo becomes -150000; the negation saturates because the
  // smallest 64-bit integer has no positive counterpart.
  NewWriteOff row{written.patient_id,
                  written.patient_profile_id,
                  api::rules::saturating_negate(written.amount),
                  written.category,
                  reason,
                  actor.user_id,
                  actor.full_name,
                  request.write_off_id};
  auto total = write_off_and_audit(tx, actor, now, row, "debt.write_off_reversed", written.patient_id);
  if (!total) return std::unexpected(std::move(total.error()));
  return wire::records_reply::WrittenOff{*total};
}

}  // namespace zizo::server::desk::records
