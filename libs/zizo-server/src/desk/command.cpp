#include "dispatch.hpp"
#include "handlers.hpp"
#include "roads.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/desk/help.hpp"

#include <memory>
#include <string>
#include <utility>

namespace zizo::server::desk {
namespace {

using api::desk::Command;
using api::desk::FamilyCommand;
using api::desk::Reply;
using PortalCommand = FamilyCommand<api::desk::family::Portal>;

// Answering a support-access request and reporting a problem speak for the
// clinic, which support never does.
bool speaks_for_the_clinic(const Command& command) {
  return std::holds_alternative<api::desk::command::Help>(command) ||
         std::holds_alternative<api::desk::command::Report>(command);
}

// The reply as the writer writes it, with the empty text of its "data" member
// filled from the file in Base64, which needs no escaping: the same bytes as
// if the archive had been in the reply. The writer escapes every quote inside
// a text, so the last `"data":""` is the member itself.
std::expected<http::Response, ApiError> streamed_data_response(std::string body, http::Base64FileBody file) {
  constexpr std::string_view kData = R"("data":")";
  const auto at = body.rfind(std::string(kData) + '"');
  if (at == std::string::npos) {
    log::error("zizo_server::desk", "desk: a reply streamed from a file has no empty data text");
    return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
  }
  file.prefix = body.substr(0, at + kData.size());
  file.suffix = body.substr(at + kData.size());
  auto response = http::json_response(200, "");
  response.file_body = std::make_shared<const http::Base64FileBody>(std::move(file));
  return response;
}

}  // namespace

std::optional<std::expected<Reply, ApiError>> portal_command(const AppState& state, const Command& command,
                                                             const http::Request& request) {
  const auto* portal = std::get_if<PortalCommand>(&command);
  if (!portal) return std::nullopt;
  PortalContext ctx{state, request.headers, request.peer};
  return serve<Reply>(ctx, *portal);
}

std::expected<void, ApiError> support_may_command(db::Tx& tx, const Caller& caller, const Command& command) {
  auto help = help_claim(caller);
  if (!help) return {};
  auto changes_allowed = help_access(tx, *help);
  if (!changes_allowed) return std::unexpected(changes_allowed.error());
  if (!*changes_allowed || speaks_for_the_clinic(command))
    return std::unexpected(ApiError{ErrorCode::NotAllowed, "The clinic has not allowed support to make changes."});
  return {};
}

std::expected<edge::AfterCommit<http::Response>, ApiError> run_command(const AppState& state, db::Tx& tx,
                                                                       const Caller& caller,
                                                                       const CommandRequest& request) {
  const Command& command = request.body;
  if (auto gate = support_may_command(tx, caller, command); !gate) return std::unexpected(std::move(gate.error()));
  std::string user_id = claim_sub(caller).value_or("");
  Context ctx{tx, caller, user_id, state, request.ready};
  auto reply =
      std::visit(Overloaded{
                     // Answered by portal_command before any caller is looked at.
                     [](const PortalCommand&) -> std::expected<Reply, ApiError> {
                       return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
                     },
                     [&](const auto& variant) -> std::expected<Reply, ApiError> { return serve<Reply>(ctx, variant); },
                 },
                 static_cast<const api::desk::command::Variants&>(command));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto body = api::desk::reply_json(*reply);
  auto response = ctx.data_file ? streamed_data_response(std::move(body), std::move(*ctx.data_file))
                                : http::json_response(200, std::move(body));
  if (!response) return std::unexpected(std::move(response.error()));
  return edge::AfterCommit<http::Response>{std::move(*response), ctx.take_after_commit()};
}

}  // namespace zizo::server::desk
