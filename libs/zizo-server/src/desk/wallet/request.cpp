/*
 * Looks up one row of whatsapp_requests and answers with its status and result. The clinic comes
 * from get_my_org_id() inside the statement, so an id that belongs to another clinic finds no row.
 */
#include "read.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::wallet {
namespace {

constexpr std::string_view kRequest = R"sql(
  select status, result from whatsapp_requests where organization_id = get_my_org_id() and id = zizo_uuid($1)
)sql";

struct RequestRow {
  std::optional<std::string> status;
  std::optional<std::string> result;
};
BOOST_DESCRIBE_STRUCT(RequestRow, (), (status, result))

}  // namespace

std::expected<wire::wallet_answer::Request, ApiError> read_request(Context& ctx, const std::string& id) {
  db::Tx& tx = ctx.tx;
  auto row = tx.one_or_none<RequestRow>(kRequest, id);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  // An id without a row is answered with a default Request, not with an error.
  if (!*row) return wire::wallet_answer::Request{};
  return wire::wallet_answer::Request{std::move((*row)->status), std::move((*row)->result)};
}

}  // namespace zizo::server::desk::wallet
