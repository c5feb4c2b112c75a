/*
 * Adds a referring facility to the caller's clinic and replies with its new id. Only the name is
 * required: it is trimmed and checked before anything is written, and blank optional texts are
 * stored as null.
 */
#include "cleaned.hpp"
#include "steps.hpp"

#include "zizo/api/rules/names.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::referrers {
namespace {

constexpr std::string_view kInsertFacility = R"sql(
  insert into referring_facilities (organization_id, name, address, phone, email, is_active)
  values (get_my_org_id(), $1, $2, $3, $4, true)
  returning id::text as id
)sql";

struct NewFacility {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(NewFacility, (), (id))

}  // namespace

std::expected<wire::DeskReply, ApiError> add_facility(Context& ctx,
                                                      const api::desk::desk_command::AddFacility& command) {
  db::Tx& tx = ctx.tx;
  auto name = api::unicode::trim(command.name);
  if (name.empty()) return std::unexpected(ApiError{ErrorCode::FormIncomplete, "Facility name is required"});
  // Kept in a variable because both the insert and the reply need it; the phone and email are
  // stored but not sent back.
  auto address = cleaned(command.address);
  auto made =
      tx.one<NewFacility>(kInsertFacility, std::string(name), address, cleaned(command.phone), cleaned(command.email));
  if (!made) return std::unexpected(desk_internal_error(made.error()));
  // The reply's name is tidied, while the stored one is only trimmed.
  return wire::desk_reply::Facility{
      {.id = std::move(made->id), .name = api::rules::tidy_name(name), .address = std::move(address)}};
}

}  // namespace zizo::server::desk::referrers
