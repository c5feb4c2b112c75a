/*
 * Tells whether the clinic can offer wallet statements over WhatsApp: its account must be
 * connected and its list of templates must hold the statement template as approved.
 */
#include "read.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::wallet {
namespace {

constexpr std::string_view kStatementOffered = R"sql(
  select status = 'connected'
         and coalesce(templates, '[]'::jsonb) @> '[{"name":"ostrel_wallet_statement","status":"APPROVED"}]'::jsonb
         as statement
    from whatsapp_accounts where organization_id = get_my_org_id()
)sql";

// The value is optional because a null status makes the whole SQL condition null when the template
// is approved.
struct OfferedRow {
  std::optional<bool> statement;
};
BOOST_DESCRIBE_STRUCT(OfferedRow, (), (statement))

}  // namespace

std::expected<bool, ApiError> statement_offered(Context& ctx) {
  db::Tx& tx = ctx.tx;
  auto row = tx.one_or_none<OfferedRow>(kStatementOffered);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  // A clinic without an account row and a null condition both count as not offered.
  return *row && (*row)->statement.value_or(false);
}

}  // namespace zizo::server::desk::wallet
