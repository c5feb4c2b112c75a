/*
 * Looks up one queued WhatsApp request by its id and moves its status and result into the answer.
 */
#include "read.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kRequest =
    "select status, result from whatsapp_requests where organization_id = get_my_org_id() and id = zizo_uuid($1)";

struct RequestRow {
  std::string status;
  std::optional<std::string> result;
};
BOOST_DESCRIBE_STRUCT(RequestRow, (), (status, result))

}  // namespace

std::expected<front_api::front_answer::Request, ApiError> read_request(Context& ctx, std::string_view id) {
  db::Tx& tx = ctx.tx;
  auto row = tx.one_or_none<RequestRow>(kRequest, id);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  // An unknown id is an answer here, not an error. Another clinic's request gives the same answer,
  // because the statement filters on the clinic.
  if (!*row) return front_api::front_answer::Request{};
  return front_api::front_answer::Request{std::move((*row)->status), std::move((*row)->result)};
}

}  // namespace zizo::server::desk::front
