#include "help.hpp"

#include "zizo/api/json/traits.hpp"
#include "zizo/server/desk/help.hpp"

#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using api::desk::HelpAnswer;
using api::rules::HelpState;

// The row policy admits only the caller's own clinic and user id, never the
// support member, and "allow_changes" only from an administrator. A caller
// without a profile stores nothing.
constexpr std::string_view kStoreAnswer = R"sql(
  insert into public.zizo_help_answers (request_id, organization_id, answer, by_id, by_name)
  select $1::uuid, public.get_my_org_id(), $2, $3::uuid, p.full_name
    from public.profiles p
   where p.id = $3::uuid
)sql";

bool accepted(HelpAnswer answer, HelpState state) {
  switch (answer) {
    case HelpAnswer::Allow:
    case HelpAnswer::Decline:
      return state == HelpState::Asked;
    case HelpAnswer::AllowChanges:
      return state != HelpState::Changing;
    case HelpAnswer::End:
      return state == HelpState::Viewing || state == HelpState::Changing;
  }
  return false;
}

ApiError not_allowed(std::string_view detail) { return ApiError{ErrorCode::NotAllowed, std::string(detail)}; }

}  // namespace

std::expected<std::optional<api::desk::help::HelpNow>, ApiError> run(Context& ctx,
                                                                     const api::desk::command::Help& command) {
  auto current = help_status(ctx.tx);
  if (!current) return std::unexpected(current.error());
  // Compared as sent: the id must be the text the help bar was given.
  if (!*current || (*current)->id != command.request_id)
    return std::unexpected(not_allowed("That request is no longer open."));
  const auto& now = **current;
  if (now.viewer_is_support) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  if (!accepted(command.answer, now.state)) return std::unexpected(not_allowed("That request has already moved on."));
  if (command.answer == HelpAnswer::AllowChanges && !now.viewer_is_admin)
    return std::unexpected(not_allowed("Only an administrator can let support make changes."));

  auto stored =
      ctx.tx.query(kStoreAnswer, command.request_id, std::string(api::json::word_of(command.answer)), ctx.user_id);
  if (!stored) return std::unexpected(desk_internal_error(stored.error()));
  return help_status(ctx.tx);
}

}  // namespace zizo::server::desk
