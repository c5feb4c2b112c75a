#pragma once
// Readers and writers of the usual bodies, for a route's steps (job.hpp). A
// request type with a compiled reader of its own (zizo-api's read_query, a
// sync request's) takes that instead, so its reader is made once rather than
// in every route table that serves it.

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/error.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/edge/job.hpp"
#include "zizo/server/edge/shapes.hpp"
#include "zizo/server/http/message.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zizo::server::edge {

// A typed answer as JSON with status 200, written by the JSON toolkit.
template <class Answer>
http::Response json_answer(Answer&& answer) {
  return http::json_response(200, api::json::to_json(answer));
}

// A finished response as it is (as_finished), anything else as JSON.
template <class Answer>
constexpr auto usual_writer() -> http::Response (*)(Answer&&) {
  if constexpr (std::is_same_v<Answer, http::Response>)
    return as_finished;
  else
    return json_answer<Answer>;
}

// No slow step before the transaction (typed_job's default).
struct NoPrepare {};

// A typed route's job: `handler` is std::expected<Answer, Error> f(db::Tx&,
// const Who&, const Req&), or takes the HTTP request as a fourth parameter;
// `Read` reads its Req, `prepare` (where given) is its slow step before the
// transaction, std::expected<void, Error> f(const Who&, Req&, const
// http::Request&), and its answer is written by the usual writer. The areas'
// own job makers say which handlers they take and which reader.
template <class Error, auto Read, class Handler, class Prepare = NoPrepare>
Job<HandlerArg<Handler, 1>, Error> typed_job(Handler handler, Prepare prepare = {}) {
  using Who = HandlerArg<Handler, 1>;
  using Req = HandlerArg<Handler, 2>;
  using Answer = typename HandlerResult<Handler>::value_type;
  Steps<Who, Error> steps{
      read_held<Req, Read>,
      [handler = std::move(handler)](db::Tx& tx, const Who& who, Held& held,
                                     const http::Request& request) -> std::expected<Held, Error> {
        const Req& body = held.as<Req>();
        auto answer = [&] {
          if constexpr (std::is_invocable_v<const Handler&, db::Tx&, const Who&, const Req&, const http::Request&>)
            return handler(tx, who, body, request);
          else
            return handler(tx, who, body);
        }();
        if (!answer) return std::unexpected(std::move(answer.error()));
        return Held::of(std::move(*answer));
      },
      answer_held<Answer, Error, usual_writer<WrittenOf<Answer>>()>};
  if constexpr (!std::is_same_v<Prepare, NoPrepare>)
    steps.prepare = [prepare = std::move(prepare)](const Who& who, Held& held, const http::Request& request) {
      return prepare(who, held.as<Req>(), request);
    };
  return job(std::move(steps));
}

// The plain-text refusals of a JSON body on the routes of the hosted-backend
// conventions (authentication, sync): 415 "Expected request with
// `Content-Type: application/json`" unless the content type is JSON, 400 "Failed
// to parse the request body as JSON: ..." and 422 "Failed to deserialize the JSON
// body into the target type: ...", each with the reader's message; and 400
// "Failed to deserialize query string: ..." for a query that does not read.
std::optional<http::Response> refuse_non_json_content(const http::Request& request);
http::Response json_syntax_refused(const api::json::Error& error);
http::Response json_shape_refused(const api::json::Error& error);
http::Response query_refused(std::string_view why);

// The body of a request of the hosted conventions as JSON: its content type
// and its syntax checked, refused as above. `members_once` tells whether an
// object in it named a member twice, which hosted_read refuses as a body that
// does not deserialize (422), after the body's own type has read it.
struct HostedBody {
  api::json::Value value;
  api::json::Status members_once;
};
std::expected<HostedBody, http::Response> hosted_json(const http::Request& request);

template <class T>
inline constexpr bool kIsWithQuery = false;
template <class Body>
inline constexpr bool kIsWithQuery<WithQuery<Body>> = true;

template <class T>
inline constexpr bool kIsWithReady = false;
template <class Body, class Ready>
inline constexpr bool kIsWithReady<WithReady<Body, Ready>> = true;

template <class T>
inline constexpr bool kIsOptionalBody = false;
template <class Body>
inline constexpr bool kIsOptionalBody<OptionalBody<Body>> = true;

// A request of the hosted conventions: the query first where the request
// takes it (WithQuery), then the body (nothing for NoBody, the defaults for
// an OptionalBody left empty, else JSON read as the body's type), the `ready`
// of a WithReady left as constructed.
template <class Req>
std::expected<Req, http::Response> hosted_read(const http::Request& request) {
  if constexpr (std::is_same_v<Req, NoBody>) {
    return NoBody{};
  } else if constexpr (kIsWithQuery<Req>) {
    auto query = http::query_map(request.query());
    if (!query) return std::unexpected(query_refused(query.error()));
    auto body = hosted_read<decltype(Req::body)>(request);
    if (!body) return std::unexpected(std::move(body.error()));
    return Req{std::move(*query), std::move(*body)};
  } else if constexpr (kIsOptionalBody<Req>) {
    if (request.body.empty()) return Req{};
    auto body = hosted_read<decltype(Req::body)>(request);
    if (!body) return std::unexpected(std::move(body.error()));
    return Req{std::move(*body)};
  } else if constexpr (kIsWithReady<Req>) {
    auto body = hosted_read<decltype(Req::body)>(request);
    if (!body) return std::unexpected(std::move(body.error()));
    return Req{std::move(*body)};
  } else {
    auto body = hosted_json(request);
    if (!body) return std::unexpected(std::move(body.error()));
    if constexpr (std::is_same_v<Req, api::json::Value>) {
      if (!body->members_once) return std::unexpected(json_shape_refused(body->members_once.error()));
      return std::move(body->value);
    } else {
      auto read = api::json::from_value<Req>(std::move(body->value));
      if (!read) return std::unexpected(json_shape_refused(read.error()));
      if (!body->members_once) return std::unexpected(json_shape_refused(body->members_once.error()));
      return std::move(*read);
    }
  }
}

}  // namespace zizo::server::edge
