#pragma once
// Support access from the operator's side: asking a clinic for help, listing
// the requests, opening a session the clinic allowed (a short-lived token for
// the clinic's support member, which the desks' help gate checks again on
// every request) and ending a request.

#include "../context.hpp"
#include "../reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::control::help {

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::AskHelp& form);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::HelpSessions& form);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::OpenHelp& form);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::EndHelp& form);

// The clinic's support member: its user id and address, made (or made whole
// again) on the first open of the clinic's sessions.
struct SupportMember {
  std::string user_id;
  std::string email;
};
std::expected<SupportMember, ApiError> support_member(db::Tx& tx, std::string_view org);

// "<org>@help.ostrel.invalid": a reserved domain, so no mail ever reaches it.
std::string support_address(std::string_view org);

// How long an allowed request may be opened, from the clinic's first allow.
inline constexpr std::int64_t kHelpSeconds = 7200;

}  // namespace zizo::server::control::help
