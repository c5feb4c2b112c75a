#pragma once
// The request edge every database route goes through. An endpoint adapter
// turns a plain handler function into a route handler that reads the body,
// finds the caller, opens the transaction, calls the handler, commits, writes
// the answer and maps the error, each in one place for its family:
//
//   desk_endpoint     (desk query and command)  ApiError      edge/desk_endpoint.hpp
//   auth_endpoint     (/auth/v1)                HttpError, the authentication body
//   gateway_endpoint  (/rest/v1, /storage/v1)   HttpError, the general body
//
// A handler that returns an error has its transaction rolled back. An exception
// never leaves an adapter: it is logged and answered as the family's internal
// error, without its text. The handlers the adapters make block on the database:
// register them with Mode::Blocking (the router's default).
//
// Three hooks for roads that are not quite the usual one: a route may answer some
// requests before any caller is looked at (`early`, after the body is read); a
// family may do a request's slow work once its caller is found and before its
// transaction opens, with no connection held (`prepare`, which may refuse and
// may complete the body, a WithReady; a family takes it as a member or from its
// route through Preparing); and a handler may leave work for after its commit
// (AfterCommit, or AfterCommitOr when the answer waits on that work).

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/error.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/clinic_requests.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/http/query.hpp"
#include "zizo/server/http/router.hpp"

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zizo::server::edge {

// What the adapters read of the server's shared state. Handlers never see it.
struct EdgeContext {
  std::string signing_secret;
  std::shared_ptr<db::Pool> pool;  // the API pool (login role zizo_api)
  // Counts the requests of signed-in callers; none where nothing is counted
  // (a workstation).
  std::shared_ptr<const ClinicRequestCounter> request_counter;
};

// The request type of a route that reads no body: nothing is read or refused.
struct NoBody {};

// The request type of a route that reads its query string as well as its body
// (or NoBody): the query is read first, as text members (http::query_map), and
// one that does not read is refused in plain text, 400 "Failed to deserialize
// query string: ...", before the body is looked at.
template <class Body = NoBody>
struct WithQuery {
  http::QueryMap query;
  Body body;
};

// The request type of a route whose family prepares it: the body as read, and
// what the slow step before the transaction made of it (`ready`, left as
// constructed until the prepare step fills it).
template <class Body, class Ready>
struct WithReady {
  Body body;
  Ready ready{};
};

// An answer with work that waits for the commit: `then` runs once the
// request's transaction has committed and its connection is back in the pool,
// never after a rollback, and the answer goes out after it. For what must not
// be undone with the request nor hold its connection: an audit in a
// transaction of its own, a mail. `then` reports its own failures; the answer
// stands whatever it does.
template <class Answer>
struct AfterCommit {
  Answer answer;
  std::function<void()> then;
};

// An answer whose work after the commit decides it: `then` runs as
// AfterCommit's does, and when it fails (returns the family's error, or
// throws) the request is answered with that failure instead. The commit
// stands either way. For a mail the answer promises (a reset the caller was
// told is on its way).
template <class Answer, class Error>
struct AfterCommitOr {
  Answer answer;
  std::function<std::expected<void, Error>()> then;
};

// The `early` of a route that answers every request on the usual road.
struct NoEarly {};

// The prepare step of a route that has none.
struct NoPrepare {};

namespace detail {

// The parameter and result types of a handler: a plain function, or a lambda or
// function object with one call operator that is not a template.
template <class Handler>
using Signature = decltype(std::function{std::declval<Handler>()});

template <class F>
struct SignatureParts;
template <class R, class... Args>
struct SignatureParts<std::function<R(Args...)>> {
  template <std::size_t I>
  using Arg = std::remove_cvref_t<std::tuple_element_t<I, std::tuple<Args...>>>;
};

template <class Handler, std::size_t I>
using HandlerArg = typename SignatureParts<Signature<Handler>>::template Arg<I>;

template <class T>
inline constexpr bool kIsExpected = false;
template <class T, class E>
inline constexpr bool kIsExpected<std::expected<T, E>> = true;

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsAfterCommit = false;
template <class T>
inline constexpr bool kIsAfterCommit<AfterCommit<T>> = true;

template <class T>
inline constexpr bool kIsAfterCommitOr = false;
template <class T, class E>
inline constexpr bool kIsAfterCommitOr<AfterCommitOr<T, E>> = true;

// The answer of a success: a finished response as it is (a redirect, extra
// headers, another status), anything else as JSON with status 200, written by
// the family's `json_of` where it has a compiled writer for the type.
template <class Family, class Answer>
http::Response answer_response(const Family& family, Answer&& answer) {
  if constexpr (std::is_same_v<std::remove_cvref_t<Answer>, http::Response>) {
    return std::forward<Answer>(answer);
  } else if constexpr (requires { family.json_of(answer); }) {
    return http::json_response(200, family.json_of(answer));
  } else {
    return http::json_response(200, api::json::to_json(answer));
  }
}

// The plain-text refusals of a JSON body on the routes of the hosted-backend
// conventions (authentication, sync): 415 "Expected request with
// `Content-Type: application/json`" unless the content type is JSON, 400 "Failed
// to parse the request body as JSON: ..." and 422 "Failed to deserialize the JSON
// body into the target type: ...", each with the reader's message.
std::optional<http::Response> refuse_non_json_content(const http::Request& request);
http::Response json_syntax_refused(const api::json::Error& error);
http::Response json_shape_refused(const api::json::Error& error);

// A JSON body read as `Req`, or the first of those refusals.
template <class Req>
std::expected<Req, http::Response> read_json_body(const http::Request& request) {
  if (auto refused = refuse_non_json_content(request)) return std::unexpected(std::move(*refused));
  auto value = api::json::parse(request.body);
  if (!value) return std::unexpected(json_syntax_refused(value.error()));
  auto read = api::json::from_value<Req>(std::move(*value));
  if (!read) return std::unexpected(json_shape_refused(read.error()));
  return std::move(*read);
}

// "internal: POST /api/v1/query threw: <what>", at error level.
void log_thrown(const http::Request& request, std::string_view what);

http::Response query_refused(std::string_view why);

template <class T>
inline constexpr bool kIsWithQuery = false;
template <class Body>
inline constexpr bool kIsWithQuery<WithQuery<Body>> = true;

template <class T>
inline constexpr bool kIsWithReady = false;
template <class Body, class Ready>
inline constexpr bool kIsWithReady<WithReady<Body, Ready>> = true;

// The answer of a committed success, after the work that waited for the
// commit; that work throwing is logged and leaves the answer as it is, unless
// the answer waits on it (AfterCommitOr).
template <class Family, class Answer>
http::Response committed_response(const Family& family, Answer&& answer, const http::Request& request) {
  if constexpr (kIsAfterCommitOr<std::remove_cvref_t<Answer>>) {
    try {
      if (answer.then)
        if (auto done = answer.then(); !done) return family.refuse(done.error());
      return answer_response(family, std::move(answer.answer));
    } catch (const std::exception& failure) {
      log_thrown(request, failure.what());
    } catch (...) {
      log_thrown(request, "an exception of unknown type");
    }
    return family.internal();
  } else if constexpr (kIsAfterCommit<std::remove_cvref_t<Answer>>) {
    try {
      if (answer.then) answer.then();
    } catch (const std::exception& failure) {
      log_thrown(request, failure.what());
    } catch (...) {
      log_thrown(request, "an exception of unknown type");
    }
    return answer_response(family, std::move(answer.answer));
  } else {
    return answer_response(family, std::forward<Answer>(answer));
  }
}

template <class Req, class Family>
std::expected<Req, http::Response> read_body(const Family& family, const http::Request& request) {
  if constexpr (std::is_same_v<Req, NoBody>) {
    return NoBody{};
  } else if constexpr (kIsWithQuery<Req>) {
    auto query = http::query_map(request.query());
    if (!query) return std::unexpected(query_refused(query.error()));
    auto body = read_body<decltype(Req::body)>(family, request);
    if (!body) return std::unexpected(std::move(body.error()));
    return Req{std::move(*query), std::move(*body)};
  } else if constexpr (kIsWithReady<Req>) {
    auto body = read_body<decltype(Req::body)>(family, request);
    if (!body) return std::unexpected(std::move(body.error()));
    return Req{std::move(*body)};
  } else {
    return family.template body<Req>(request);
  }
}

// The road of one request, the same for every family. A Family says how it
// reads the body, finds its caller, opens its transaction, calls its handler
// and answers each failure.
template <class Family, class Req, class Handler, class Early>
http::Response serve(const Family& family, const EdgeContext& edge, const http::Request& request,
                     const Handler& handler, const Early& early) {
  try {
    std::optional<typename Family::Who> who;
    auto find_caller = [&]() -> std::optional<http::Response> {
      auto found = family.caller(edge, request);
      if (!found) return std::move(found.error());
      who.emplace(std::move(*found));
      return std::nullopt;
    };
    if constexpr (Family::kCallerFirst) {
      if (auto refused = find_caller()) return std::move(*refused);
    }
    auto body = read_body<Req>(family, request);
    if (!body) return std::move(body.error());
    if constexpr (!std::is_same_v<Early, NoEarly>) {
      if (auto answered = early(*body, request)) {
        if (!*answered) return family.refuse(answered->error());
        return answer_response(family, std::move(**answered));
      }
    }
    if constexpr (!Family::kCallerFirst) {
      if (auto refused = find_caller()) return std::move(*refused);
    }
    if constexpr (requires { family.prepare(*who, *body, request); }) {
      if (auto refused = family.prepare(*who, *body, request)) return std::move(*refused);
    }
    using Answer = typename decltype(family.call(handler, std::declval<db::Tx&>(), *who, *body, request))::value_type;
    std::optional<Answer> committed;
    {
      // BEGIN and the settings ride with the handler's first statement.
      auto tx = [&] {
        if constexpr (requires { family.begin(edge, *who, *body); })
          return family.begin(edge, *who, *body);
        else
          return family.begin(edge, *who);
      }();
      if (!tx) return family.begin_failed(tx.error());
      auto answer = family.call(handler, *tx, *who, *body, request);
      // A transaction that could not begin is answered as such, whatever the
      // handler made of its first statement's failure. Returning here drops the
      // transaction unfinished, which rolls it back.
      if (const auto& refused = tx->start_failure()) return family.begin_failed(*refused);
      if (!answer) return family.refuse(answer.error());
      // Nothing left to do when the handler's last statement went with COMMIT.
      if (auto done = tx->commit(); !done) {
        if constexpr (requires { family.commit_failed(done.error(), *who); })
          return family.commit_failed(done.error(), *who);
        else
          return family.commit_failed(done.error());
      }
      committed.emplace(std::move(*answer));
    }  // the connection goes back to the pool here
    return committed_response(family, std::move(*committed), request);
  } catch (const std::exception& failure) {
    log_thrown(request, failure.what());
  } catch (...) {
    log_thrown(request, "an exception of unknown type");
  }
  return family.internal();
}

// A family with its route's prepare step: `step(who, body, request)` gives
// std::expected<void, Error> of the family's error type and may complete the
// body. It runs with no connection held; what it reads, it reads in a
// transaction of its own that ends before its slow work, and the handler's
// writes must not trust that read to be unchanged.
template <class Family, class Step>
struct Preparing : Family {
  Step step;

  template <class Req>
  std::optional<http::Response> prepare(const typename Family::Who& who, Req& body,
                                        const http::Request& request) const {
    auto done = step(who, body, request);
    if (!done) return this->refuse(done.error());
    return std::nullopt;
  }
};

// The family itself where its route has no prepare step.
template <class Family, class Step>
auto with_prepare(Family family, Step step) {
  if constexpr (std::is_same_v<Step, NoPrepare>)
    return family;
  else
    return Preparing<Family, Step>{std::move(family), std::move(step)};
}

template <class Family, class Req, class Handler, class Early = NoEarly>
http::Handler endpoint(Family family, EdgeContext edge, Handler handler, Early early = {}) {
  return [family = std::move(family), edge = std::move(edge), handler = std::move(handler), early = std::move(early)](
             http::Request& request) { return serve<Family, Req>(family, edge, request, handler, early); };
}

}  // namespace detail
}  // namespace zizo::server::edge
