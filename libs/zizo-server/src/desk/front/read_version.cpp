#include "read.hpp"
#include "rows.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kVersion =
    R"sql(select to_char(max(last_message_at) at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), coalesce(sum(unread), 0)::bigint
           from (select last_message_at, unread from whatsapp_conversations
                  where organization_id = get_my_org_id() order by last_message_at desc limit 50) s)sql";

}  // namespace

std::expected<front_api::front_answer::Version, ApiError> read_version(db::Tx& tx) {
  auto row = one_or_none_by_position<front_api::front_answer::Version>(tx, kVersion);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(desk_internal_error({db::kBadResult, "the version gave no row"}));
  return std::move(**row);
}

}  // namespace zizo::server::desk::front
