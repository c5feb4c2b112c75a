#include "dispatch.hpp"
#include "handlers.hpp"
#include "roads.hpp"

#include "zizo/server/desk/help.hpp"

#include <string>
#include <utility>

namespace zizo::server::desk {
namespace {

using api::desk::Answer;
using api::desk::FamilyQuery;
using api::desk::Query;
using PortalQuery = FamilyQuery<api::desk::family::Portal>;

}  // namespace

std::optional<std::expected<Answer, ApiError>> portal_query(const AppState& state, const Query& query,
                                                            const http::Request& request) {
  const auto* portal = std::get_if<PortalQuery>(&query);
  if (!portal) return std::nullopt;
  PortalContext ctx{state, request.headers, request.peer};
  return serve<Answer>(ctx, *portal);
}

std::expected<edge::AfterCommit<Answer>, ApiError> run_query(const AppState& state, db::Tx& tx, const Caller& caller,
                                                             const Query& query) {
  auto help = help_claim(caller);
  if (help) {
    // A support read runs whatever the clinic allowed: read-only unless it
    // allowed changes.
    if (auto admitted = help_access(tx, *help); !admitted) return std::unexpected(admitted.error());
  }
  std::string user_id = claim_sub(caller).value_or("");
  Context ctx{tx, caller, user_id, state};
  auto answer = std::visit(
      Overloaded{
          // Answered by portal_query before any caller is looked at.
          [](const PortalQuery&) -> std::expected<Answer, ApiError> {
            return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
          },
          [&](const auto& variant) -> std::expected<Answer, ApiError> { return serve<Answer>(ctx, variant); },
      },
      static_cast<const api::desk::query::Variants&>(query));
  if (!answer) return std::unexpected(std::move(answer.error()));

  edge::AfterCommit<Answer> done{std::move(*answer), {}};
  if (help) {
    done.then = [pool = state.pool, caller, kind = std::string(api::desk::query_tag(query)),
                 copy = api::desk::query_json(query)] { log_support_read(*pool, caller, kind, copy); };
  }
  return done;
}

}  // namespace zizo::server::desk
