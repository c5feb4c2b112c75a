/*
 * Lists the clinic's billing accounts that are not closed, ordered by name, as the wallets of the
 * registration setup. A failed query and a row that does not fit AccountRow both end as an
 * internal error.
 */
#include "zizo/server/db/positional.hpp"
#include "zizo/server/desk/setup_reads.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zizo::server::desk::setup {
namespace {

// The columns are read by position, so their order must match the described AccountRow. The
// coalesce turns null amounts into 0, since those two fields cannot hold null.
constexpr std::string_view kOpenAccounts = R"sql(
select id::text, name, coalesce(kobo_of(balance), 0), coalesce(kobo_of(credit_limit), 0)
from billing_accounts where organization_id = get_my_org_id() and closed_at is null order by name
)sql";

struct AccountRow {
  std::string id;
  std::optional<std::string> name;
  std::int64_t balance = 0;
  std::int64_t credit_limit = 0;
};
BOOST_DESCRIBE_STRUCT(AccountRow, (), (id, name, balance, credit_limit))

}  // namespace

std::expected<std::vector<api::desk::setup::Wallet>, ApiError> open_accounts(db::Tx& tx) {
  auto result = tx.query(kOpenAccounts);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto rows = db::by_position<AccountRow>(*result);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<api::desk::setup::Wallet> wallets;
  wallets.reserve(rows->size());
  for (auto& row : *rows)
    wallets.push_back({std::move(row.id), std::move(row.name).value_or(""), row.balance, row.credit_limit});
  return wallets;
}

}  // namespace zizo::server::desk::setup
