/*
 * Turns a request body into a CallWork and carries the call through its steps. The steps hand over
 * through members: prepare fills prepared_, run reads it and fills reply_ and then_, and answer
 * uses those two once the commit is done. Work that must wait for the commit is collected in the
 * Context while the actions run and taken out as one function at the end of run.
 */
#include "process.hpp"

#include "area.hpp"
#include "context.hpp"
#include "dispatch.hpp"
#include "prepare.hpp"
#include "reply.hpp"
#include "session.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/state.hpp"

#include <optional>
#include <utility>
#include <variant>

namespace zizo::server::control {
namespace {

namespace call = api::control::call;

// The refusal text in run names this number too, so the two must change together.
constexpr std::size_t kBatchMost = 200;

ApiError refused(std::string text) { return ApiError{ErrorCode::ControlRefused, std::move(text)}; }

// Holds one call and what its steps make, so an object serves a single request.
class CallWork final : public edge::Work<ControlCaller, ApiError> {
 public:
  CallWork(std::shared_ptr<const AppState> state, api::control::Call call)
      : state_(std::move(state)), call_(std::move(call)) {}

  // The sign-in steps need no session: they are answered before one is asked for.
  std::optional<std::expected<http::Response, ApiError>> alone(const http::Request& request) override {
    SignInKeys keys{state_->sync_service->seal_key};
    std::optional<std::expected<Reply, ApiError>> answered;
    if (const auto* step = std::get_if<call::SignIn>(&call_))
      answered = sign_in(*state_, keys, step->email, step->password, client_address(*state_, request));
    else if (const auto* step = std::get_if<call::Confirm>(&call_))
      answered = confirm(*state_, keys, step->code, bearer_token(request.headers).value_or(""),
                         client_address(*state_, request));
    // Empty means the call was no sign-in step and must go on to the session check; a refused
    // sign-in is not empty but holds an error, handled on the next line.
    if (!answered) return std::nullopt;
    if (!*answered) return std::unexpected(std::move(answered->error()));
    return http::json_response(200, reply_json(**answered));
  }

  std::expected<void, ApiError> prepare(const ControlCaller& caller, const http::Request&) override {
    auto prepared = control::prepare(*state_, caller, call_);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    prepared_ = std::move(*prepared);
    return {};
  }

  std::expected<void, ApiError> run(db::Tx& tx, const ControlCaller& caller, const http::Request&) override {
    // Every member of a batch shares this one Context, and with it the transaction and the list of
    // work left for after the commit.
    Context ctx(tx, caller, *state_, prepared_);
    if (const auto* batch = std::get_if<call::Batch>(&call_)) {
      if (batch->calls.empty() || batch->calls.size() > kBatchMost)
        return std::unexpected(refused("Pick from 1 to 200 rows."));
      // The whole batch is checked before any member runs, so a call that is not allowed in last
      // place stops the first one too.
      for (const auto& member : batch->calls)
        if (!runs_in_batch(member)) return std::unexpected(refused("That change cannot be made on many rows at once."));
      // Members run in the order given, and the first failure ends the batch with that member's
      // error and no reply.
      for (const auto& member : batch->calls)
        if (auto ran = dispatch(ctx, member); !ran) return std::unexpected(std::move(ran.error()));
      reply_.emplace(reply::Batch{batch->calls.size()});
    } else {
      auto ran = dispatch(ctx, call_);
      if (!ran) return std::unexpected(std::move(ran.error()));
      reply_.emplace(std::move(*ran));
    }
    // Taken here because ctx ends with this method, while the work has to wait until answer.
    then_ = ctx.take_after_commit();
    return {};
  }

  std::expected<http::Response, ApiError> answer(const http::Request&) override {
    // then_ is empty when no action left work behind. A failure here replaces the reply, though
    // the changes are already committed.
    if (then_)
      if (auto done = then_(); !done) return std::unexpected(std::move(done.error()));
    return http::json_response(200, reply_json(*reply_));
  }

 private:
  std::shared_ptr<const AppState> state_;
  api::control::Call call_;
  Prepared prepared_;
  std::optional<Reply> reply_;
  std::function<std::expected<void, ApiError>()> then_;
};

}  // namespace

Context::Context(db::Tx& tx, const ControlCaller& caller, const AppState& state, const Prepared& prepared)
    : tx(tx), caller(caller), config(state.config), state(state), prepared(prepared) {}

// Empties the list as it hands it over, so the same work cannot be taken twice. With nothing
// waiting it returns an empty function, which answer tests for.
std::function<std::expected<void, ApiError>()> Context::take_after_commit() {
  if (after_commit_.empty()) return {};
  return [work = std::exchange(after_commit_, {})]() -> std::expected<void, ApiError> {
    // Starts as success and keeps the first error only. A failing step does not stop the later
    // ones: if the first of three fails, the other two still run.
    std::expected<void, ApiError> first;
    for (const auto& step : work)
      if (auto done = step(); !done && first) first = std::unexpected(std::move(done.error()));
    return first;
  };
}

edge::Job<ControlCaller, ApiError> call_job(std::shared_ptr<const AppState> state) {
  return [state = std::move(state)](const http::Request& request)
             -> std::expected<std::unique_ptr<edge::Work<ControlCaller, ApiError>>, http::Response> {
    auto call = api::control::read_call(request.body);
    if (!call)
      return std::unexpected(ApiError{ErrorCode::ControlRefused, "That request was not understood."}.into_response());
    // The state pointer is copied, not moved, because the same job is called again for later
    // requests.
    return std::make_unique<CallWork>(state, std::move(*call));
  };
}

}  // namespace zizo::server::control
