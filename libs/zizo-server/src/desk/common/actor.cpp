/*
 * Finds out who is acting. The clinic, name and administrator flag come from one query, while the
 * user id and the clock are passed in and carried along. A caller without a clinic is refused as
 * not allowed, so an Actor made here has an org_id.
 */
#include "zizo/server/desk/actor.hpp"

#include "zizo/api/rules/names.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <utility>

namespace zizo::server::desk {
namespace {

// A statement without a table gives one row: a caller without a profile or a
// clinic reads a null clinic.
constexpr std::string_view kActor = R"sql(
  select get_my_org_id()::text as org_id, (select full_name from profiles where id = auth.uid()) as full_name,
         is_admin() as is_admin
)sql";

struct ActorRow {
  std::optional<std::string> org_id;
  std::optional<std::string> full_name;
  bool is_admin = false;
};
BOOST_DESCRIBE_STRUCT(ActorRow, (), (org_id, full_name, is_admin))

}  // namespace

std::expected<Actor, ApiError> find_actor(db::Tx& tx, std::string user_id,
                                          std::function<std::chrono::system_clock::time_point()> clock) {
  auto row = tx.one_or_none<ActorRow>(kActor);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  if (!*row || !(*row)->org_id) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  // A missing name is no reason to refuse: the actor is then returned without one.
  return Actor{std::move(user_id), std::move(*(*row)->org_id), api::rules::tidy_name_or_none((*row)->full_name),
               (*row)->is_admin, std::move(clock)};
}

}  // namespace zizo::server::desk
