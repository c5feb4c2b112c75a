#pragma once
// The support inbox: the problem reports clinics send from their desks, the
// operators' answers to them (by e-mail, after the commit) and the saved
// replies operators pick their answers from.

#include "../context.hpp"
#include "../reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/auth/mail.hpp"

#include <expected>
#include <string_view>

namespace zizo::server::control::support {

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SaveReply& form);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::RetireReply& form);

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Reports& form);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::ReplyReport& form);
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::CloseReport& form);

// The mail that carries an operator's reply to the reporter, quoting what
// they wrote.
auth::Mail reply_mail(std::string to, std::string_view reply, std::string_view message);

}  // namespace zizo::server::control::support
