/*
 * Reads one organization's visit payments through a single statement and turns each row into a
 * VisitPayment. The start is inclusive and the end exclusive, and a missing end arrives as null
 * and leaves the window open. A database error goes back as it came, for the caller to translate.
 */
#include "payments.hpp"

#include <boost/describe/class.hpp>

#include <string_view>
#include <utility>

namespace zizo::server::desk::insight {
namespace {

// A null amount reads as 0; a payment without received_at fails the first comparison and is left
// out.
constexpr std::string_view kPayments =
    "select coalesce(kobo_of(amount), 0) as amount, method, (extract(epoch from received_at) * "
    "1000)::bigint as received_at, received_by_profile_id::text as profile_id, received_by_name\n"
    "from visit_payments\n"
    "where organization_id = get_my_org_id() and received_at >= $1::timestamptz\n"
    "and ($2::timestamptz is null or received_at < $2::timestamptz)\n"
    "order by received_at, id";

struct PaymentRow {
  std::int64_t amount = 0;
  std::optional<std::string> method;
  std::optional<std::int64_t> received_at;
  std::optional<std::string> profile_id;
  std::optional<std::string> received_by_name;
};
BOOST_DESCRIBE_STRUCT(PaymentRow, (), (amount, method, received_at, profile_id, received_by_name))

}  // namespace

std::expected<std::vector<api::desk::insight::VisitPayment>, db::DbError> read_insight_payments(
    db::Tx& tx, const std::string& start, const std::optional<std::string>& end) {
  auto rows = tx.rows<PaymentRow>(kPayments, start, end);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<api::desk::insight::VisitPayment> payments;
  payments.reserve(rows->size());
  for (auto& r : *rows) {
    // An empty profile id becomes no id, so the report has one form for "none".
    if (r.profile_id && r.profile_id->empty()) r.profile_id.reset();
    payments.push_back({r.amount, std::move(r.method).value_or(""), r.received_at, std::move(r.profile_id),
                        std::move(r.received_by_name)});
  }
  return payments;
}

}  // namespace zizo::server::desk::insight
