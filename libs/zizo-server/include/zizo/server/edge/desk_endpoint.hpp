#pragma once
// The desk's endpoint adapter. A desk handler is a plain function of its
// transaction, its caller and its request:
//
//   std::expected<QueueAnswer, ApiError> read(db::Tx& tx, const Caller& caller, const QueueQuery& query);
//   router.route("/api/v1/query", {"POST"}, edge::desk_endpoint(edge, read));
//
// The road: the body is read as the request type by the JSON toolkit (a body it
// refuses is Internal with the reader's message as detail, before any token is
// looked at); the caller must be signed in (SignedOut otherwise), and is counted
// where the context counts requests; the transaction runs as the caller
// (begin_as); an ApiError from the handler rolls it back and is answered with
// its status; a success is committed and written as JSON with status 200.
// Database failures of the edge itself are logged with their text ("desk: ...")
// and answered Internal without it.
//
// A route whose requests are partly not the desk's (a patient's, who has no desk
// session) passes `early`: given the request read and the HTTP request, it gives
// the answer of those, std::optional<std::expected<Answer, ApiError>>, or
// nothing for the rest, which go on the desk's road. A route whose requests
// need slow work (bcrypt) passes `prepare` as well and reads a WithReady: given
// the caller, the request and the HTTP request, it gives std::expected<void,
// ApiError> and fills the request's `ready`, with no connection held, after the
// caller is found and before the transaction opens.
//
// The desk's own envelopes, Query and Command with their Answer and Reply, are
// read and written by zizo-api's compiled readers and writers (read_query,
// answer_json, ...): the same toolkit, instantiated once there rather than in
// every route table that serves them.

#include "zizo/api/json/read.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/edge/endpoint.hpp"

namespace zizo::api::desk {
struct Query;
struct Answer;
struct Command;
struct Reply;
}  // namespace zizo::api::desk

namespace zizo::server::edge {

namespace detail {

template <class T>
concept EnvelopeAnswer = std::is_same_v<T, api::desk::Answer> || std::is_same_v<T, api::desk::Reply>;

struct DeskFamily {
  using Who = Caller;
  static constexpr bool kCallerFirst = false;

  template <class Req>
  std::expected<Req, http::Response> body(const http::Request& request) const {
    if constexpr (std::is_same_v<Req, api::desk::Query>) {
      return query_body(request);
    } else if constexpr (std::is_same_v<Req, api::desk::Command>) {
      return command_body(request);
    } else {
      auto read = api::json::read<Req>(request.body);
      if (!read) return std::unexpected(body_refused(read.error()));
      return std::move(*read);
    }
  }
  template <EnvelopeAnswer Answer>
  std::string json_of(const Answer& answer) const {
    if constexpr (std::is_same_v<Answer, api::desk::Answer>) {
      return answer_json(answer);
    } else {
      return reply_json(answer);
    }
  }
  std::expected<Caller, http::Response> caller(const EdgeContext& edge, const http::Request& request) const;
  std::expected<db::Tx, db::DbError> begin(const EdgeContext& edge, const Caller& caller) const;
  // A command's transaction: the data export reads in one snapshot.
  std::expected<db::Tx, db::DbError> begin(const EdgeContext& edge, const Caller& caller,
                                           const api::desk::Command& command) const;
  template <class Ready>
  std::expected<db::Tx, db::DbError> begin(const EdgeContext& edge, const Caller& caller,
                                           const WithReady<api::desk::Command, Ready>& command) const {
    return begin(edge, caller, command.body);
  }
  http::Response begin_failed(const db::DbError& error) const;
  template <class Handler, class Req>
  auto call(const Handler& handler, db::Tx& tx, const Caller& caller, const Req& body, const http::Request&) const {
    return handler(tx, caller, body);
  }
  http::Response refuse(const ApiError& error) const;
  http::Response commit_failed(const db::DbError& error) const;
  http::Response internal() const;

  static http::Response body_refused(const api::json::Error& error);
  static std::expected<api::desk::Query, http::Response> query_body(const http::Request& request);
  static std::expected<api::desk::Command, http::Response> command_body(const http::Request& request);
  static std::string answer_json(const api::desk::Answer& answer);
  static std::string reply_json(const api::desk::Reply& reply);
};

}  // namespace detail

template <class Handler, class Early = NoEarly, class Prepare = NoPrepare>
http::Handler desk_endpoint(EdgeContext edge, Handler handler, Early early = {}, Prepare prepare = {}) {
  using Req = detail::HandlerArg<Handler, 2>;
  using Result = std::invoke_result_t<const Handler&, db::Tx&, const Caller&, const Req&>;
  static_assert(detail::kIsExpected<Result> && std::is_same_v<typename Result::error_type, ApiError>,
                "a desk handler is std::expected<Answer, ApiError> f(db::Tx&, const Caller&, const Request&)");
  if constexpr (!std::is_same_v<Early, NoEarly>) {
    using Answered = std::invoke_result_t<const Early&, const Req&, const http::Request&>;
    static_assert(detail::kIsOptional<Answered> && detail::kIsExpected<typename Answered::value_type> &&
                      std::is_same_v<typename Answered::value_type::error_type, ApiError>,
                  "a desk route's early is std::optional<std::expected<Answer, ApiError>> "
                  "f(const Request&, const http::Request&)");
  }
  auto family = detail::with_prepare(detail::DeskFamily{}, std::move(prepare));
  return detail::endpoint<decltype(family), Req>(std::move(family), std::move(edge), std::move(handler),
                                                 std::move(early));
}

}  // namespace zizo::server::edge
