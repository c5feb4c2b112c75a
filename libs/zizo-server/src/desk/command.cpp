/*
 * Turns a desk request into a unit of work and answers it. command_job parses the body into a
 * Command, refuses one it cannot read and wraps the rest in a CommandWork. Portal commands are
 * answered whole in alone; the others pass through prepare, run and answer, which hand their
 * results on through the work's members. prepare fills prepared_, run borrows it and fills reply_,
 * data_file_ and then_, and answer uses those up. answer needs a run that succeeded before it,
 * since it reads reply_ without checking it.
 */
#include "../edge/dispatch.hpp"
#include "handlers.hpp"
#include "prepare.hpp"
#include "roads.hpp"

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/reply.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/area.hpp"
#include "zizo/server/desk/help.hpp"
#include "zizo/server/state.hpp"

#include <memory>
#include <string>
#include <utility>

namespace zizo::server::desk {
namespace {

using api::desk::Command;
using api::desk::Reply;
using PortalCommand = api::desk::FamilyCommand<api::desk::family::Portal>;

// Answering a support-access request and reporting a problem speak for the
// clinic, which support never does.
bool speaks_for_the_clinic(const Command& command) {
  return std::holds_alternative<api::desk::command::Help>(command) ||
         std::holds_alternative<api::desk::command::Report>(command);
}

// Whether the command's arm reads in one snapshot, as its family declares
// beside the arm (kReadsInOneSnapshot).
bool reads_in_one_snapshot(const Command& command) {
  // A family command wraps a variant of its own, so the flag is looked up on the inner arm's type;
  // any other command is looked up by its own type. The values a command carries play no part.
  return std::visit(
      [](const auto& variant) {
        using Variant = std::remove_cvref_t<decltype(variant)>;
        if constexpr (api::desk::kIsFamilyVariant<Variant>) {
          return std::visit([](const auto& arm) { return kReadsInOneSnapshot<std::remove_cvref_t<decltype(arm)>>; },
                            static_cast<const api::json::VariantOf<decltype(variant.payload)>&>(variant.payload));
        } else {
          return kReadsInOneSnapshot<Variant>;
        }
      },
      static_cast<const api::desk::command::Variants&>(command));
}

// The reply as the writer writes it, with the empty text of its "data" member
// filled from the file in Base64, which needs no escaping: the same bytes as
// if the archive had been in the reply. The writer escapes every quote inside
// a text, so the last `"data":""` is the member itself.
std::expected<http::Response, ApiError> streamed_data_response(std::string body, http::Base64FileBody file) {
  constexpr std::string_view kData = R"("data":")";
  // The closing quote is part of the search, so a data member that already holds text does not
  // match.
  const auto at = body.rfind(std::string(kData) + '"');
  if (at == std::string::npos) {
    log::error("zizo_server::desk", "desk: a reply streamed from a file has no empty data text");
    return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
  }
  // For a body of {"data":"","name":"x"} the match is at 1 and kData is 8 long, so the prefix is
  // {"data":" and the suffix is ","name":"x"}. The file's text goes between the two quotes.
  file.prefix = body.substr(0, at + kData.size());
  file.suffix = body.substr(at + kData.size());
  auto response = http::json_response(200, "");
  response.file_body = std::make_shared<const http::Base64FileBody>(std::move(file));
  return response;
}

// Owns the command and whatever its steps leave behind, because the Context lives only inside run.
// The shared pointer keeps the server state alive as long as the work.
class CommandWork final : public edge::Work<Caller, ApiError> {
 public:
  CommandWork(std::shared_ptr<const AppState> state, Command command)
      : state_(std::move(state)), command_(std::move(command)) {}

  // An empty optional means this is not a portal command and the other steps must handle it. A
  // portal command is served from the request's headers and peer alone, with no Caller and no
  // transaction passed in, and its failure comes back inside a filled optional.
  std::optional<std::expected<http::Response, ApiError>> alone(const http::Request& request) override {
    const auto* portal = std::get_if<PortalCommand>(&command_);
    if (!portal) return std::nullopt;
    PortalContext ctx{*state_, request.headers, request.peer};
    auto reply = edge::serve<Reply>(ctx, *portal);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return http::json_response(200, api::desk::reply_json(*reply));
  }

  std::expected<void, ApiError> prepare(const Caller& caller, const http::Request&) override {
    auto prepared = prepare_command(*state_, caller, command_);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    prepared_ = std::move(*prepared);
    return {};
  }

  bool one_snapshot() const override { return reads_in_one_snapshot(command_); }

  std::expected<void, ApiError> run(db::Tx& tx, const Caller& caller, const http::Request&) override {
    // The gate comes before the dispatch, so a refused support caller's command never reaches its
    // handler.
    if (auto gate = support_may_command(tx, caller, command_); !gate) return std::unexpected(std::move(gate.error()));
    // A caller without a subject claim goes on with an empty user id and is not refused at this
    // point.
    std::string user_id = claim_sub(caller).value_or("");
    Context ctx{tx, caller, user_id, *state_, prepared_};
    auto reply = edge::dispatch<Reply>(ctx, command_);
    if (!reply) return std::unexpected(std::move(reply.error()));
    reply_.emplace(std::move(*reply));
    // Reached only when the dispatch succeeded, so a refused command leaves neither a file nor
    // after-commit work in the members. Both must be taken out before ctx goes out of scope.
    data_file_ = std::move(ctx.data_file);
    then_ = ctx.take_after_commit();
    return {};
  }

  std::expected<http::Response, ApiError> answer(const http::Request& request) override {
    // Runs before the body is built, so a reply that then cannot be streamed does not hold this
    // work back.
    edge::run_after_commit(then_, request);
    auto body = api::desk::reply_json(*reply_);
    if (!data_file_) return http::json_response(200, std::move(body));
    return streamed_data_response(std::move(body), std::move(*data_file_));
  }

 private:
  std::shared_ptr<const AppState> state_;
  Command command_;
  Prepared prepared_;
  std::optional<Reply> reply_;
  // The data export's file: let go with the work however the answer ends.
  std::optional<http::Base64FileBody> data_file_;
  std::function<void()> then_;
};

}  // namespace

// A caller without a help claim passes at once, with no lookup. A support caller needs the
// clinic's permission, and even with it may not send Help or Report. A lookup that fails refuses
// the command too, with its own error.
std::expected<void, ApiError> support_may_command(db::Tx& tx, const Caller& caller, const Command& command) {
  auto help = help_claim(caller);
  if (!help) return {};
  auto changes_allowed = help_access(tx, *help);
  if (!changes_allowed) return std::unexpected(changes_allowed.error());
  if (!*changes_allowed || speaks_for_the_clinic(command))
    return std::unexpected(ApiError{ErrorCode::NotAllowed, "The clinic has not allowed support to make changes."});
  return {};
}

// The lambda keeps one shared pointer and copies it into each work. An unreadable body is answered
// with a finished response, since there is no work yet to report an error through.
edge::Job<Caller, ApiError> command_job(std::shared_ptr<const AppState> state) {
  return [state = std::move(state)](const http::Request& request)
             -> std::expected<std::unique_ptr<edge::Work<Caller, ApiError>>, http::Response> {
    auto command = api::desk::read_command(request.body);
    if (!command) return std::unexpected(DeskArea::body_refused(command.error()));
    return std::make_unique<CommandWork>(state, std::move(*command));
  };
}

}  // namespace zizo::server::desk
