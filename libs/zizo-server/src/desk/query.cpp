/*
 * Turns the body of a desk query into a unit of work and answers it as JSON. The body is parsed
 * before any work is made, so one that cannot be read is refused at once. Portal queries are
 * served whole by alone(), which has neither caller nor transaction; the others get no answer
 * there and go through run(). That keeps its answer in the object for answer() to write out, so
 * answer() needs a run() that succeeded.
 */
#include "../edge/dispatch.hpp"
#include "handlers.hpp"
#include "roads.hpp"

#include "zizo/api/desk/answer.hpp"
#include "zizo/api/desk/query.hpp"
#include "zizo/server/desk/area.hpp"
#include "zizo/server/desk/help.hpp"
#include "zizo/server/state.hpp"

#include <string>
#include <utility>

namespace zizo::server::desk {
namespace {

using api::desk::Answer;
using api::desk::Query;
using PortalQuery = api::desk::FamilyQuery<api::desk::family::Portal>;

class QueryWork final : public edge::Work<Caller, ApiError> {
 public:
  QueryWork(std::shared_ptr<const AppState> state, Query query) : state_(std::move(state)), query_(std::move(query)) {}

  std::optional<std::expected<http::Response, ApiError>> alone(const http::Request& request) override {
    const auto* portal = std::get_if<PortalQuery>(&query_);
    if (!portal) return std::nullopt;
    PortalContext ctx{*state_, request.headers, request.peer};
    auto answer = edge::serve<Answer>(ctx, *portal);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return http::json_response(200, api::desk::answer_json(*answer));
  }

  std::expected<void, ApiError> run(db::Tx& tx, const Caller& caller, const http::Request&) override {
    auto help = help_claim(caller);
    if (help) {
      // A support read runs whatever the clinic allowed: read-only unless it
      // allowed changes.
      if (auto admitted = help_access(tx, *help); !admitted) return std::unexpected(admitted.error());
    }
    // A caller without a sub claim goes on with an empty user id; it is not refused here.
    std::string user_id = claim_sub(caller).value_or("");
    Context ctx{tx, caller, user_id, *state_};
    auto answer = edge::dispatch<Answer>(ctx, query_);
    if (!answer) return std::unexpected(std::move(answer.error()));
    answer_.emplace(std::move(*answer));
    if (help) {
      // The closure holds its own copies of the caller, the tag and the query text, so it does not
      // lean on the request or this object when it runs.
      then_ = [pool = state_->pool, caller, kind = std::string(api::desk::query_tag(query_)),
               copy = api::desk::query_json(query_)] { log_support_read(*pool, caller, kind, copy); };
    }
    return {};
  }

  std::expected<http::Response, ApiError> answer(const http::Request& request) override {
    // then_ is empty unless a support caller's query succeeded, so ordinary reads and failed ones
    // log no support read.
    edge::run_after_commit(then_, request);
    return http::json_response(200, api::desk::answer_json(*answer_));
  }

 private:
  std::shared_ptr<const AppState> state_;
  Query query_;
  std::optional<Answer> answer_;
  std::function<void()> then_;
};

}  // namespace

edge::Job<Caller, ApiError> query_job(std::shared_ptr<const AppState> state) {
  return [state = std::move(state)](const http::Request& request)
             -> std::expected<std::unique_ptr<edge::Work<Caller, ApiError>>, http::Response> {
    auto query = api::desk::read_query(request.body);
    if (!query) return std::unexpected(DeskArea::body_refused(query.error()));
    return std::make_unique<QueryWork>(state, std::move(*query));
  };
}

}  // namespace zizo::server::desk
