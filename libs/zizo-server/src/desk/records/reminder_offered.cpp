/*
 * Finds out in a single statement whether the clinic's WhatsApp account is connected and its
 * template list contains the approved reminder.
 */
#include "reads.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::records {
namespace {

// The approved reminder template may carry more members than these two.
constexpr std::string_view kOffered = R"sql(
  select status = 'connected' and coalesce(templates, '[]'::jsonb)
         @> '[{"name":"ostrel_payment_reminder","status":"APPROVED"}]'::jsonb as offered
    from whatsapp_accounts where organization_id = get_my_org_id()
)sql";

struct Offered {
  bool offered = false;
};
BOOST_DESCRIBE_STRUCT(Offered, (), (offered))

}  // namespace

std::expected<bool, ApiError> reminder_offered(Context& ctx) {
  db::Tx& tx = ctx.tx;
  auto row = tx.one_or_none<Offered>(kOffered);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  // The first test is for a row at all: a clinic without a WhatsApp account is answered false, not
  // with an error.
  return *row && (*row)->offered;
}

}  // namespace zizo::server::desk::records
