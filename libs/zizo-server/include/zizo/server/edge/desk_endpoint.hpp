#pragma once
// The desk's endpoint adapter. A desk handler is a plain function of its
// transaction, its caller and its request:
//
//   std::expected<QueueAnswer, ApiError> read(db::Tx& tx, const Caller& caller, const QueueQuery& query);
//   router.route("/api/v1/query", {"POST"}, edge::desk_endpoint(edge, read));
//
// The road: the body is read as the request type by the JSON toolkit (a body it
// refuses is Internal with the reader's message as detail, before any token is
// looked at); the caller must be signed in (SignedOut otherwise); the
// transaction runs as the caller (begin_as); an ApiError from the handler rolls
// it back and is answered with its status; a success is committed and written as
// JSON with status 200. Database failures of the edge itself are logged with
// their text ("desk: ...") and answered Internal without it.

#include "zizo/api/json/read.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/edge/endpoint.hpp"

namespace zizo::server::edge {

namespace detail {

struct DeskFamily {
  using Who = Caller;
  static constexpr bool kCallerFirst = false;

  template <class Req>
  std::expected<Req, http::Response> body(const http::Request& request) const {
    auto read = api::json::read<Req>(request.body);
    if (!read) return std::unexpected(body_refused(read.error()));
    return std::move(*read);
  }
  std::expected<Caller, http::Response> caller(const EdgeContext& edge, const http::Request& request) const;
  std::expected<db::Tx, db::DbError> begin(const EdgeContext& edge, const Caller& caller) const;
  http::Response begin_failed(const db::DbError& error) const;
  template <class Handler, class Req>
  auto call(const Handler& handler, db::Tx& tx, const Caller& caller, const Req& body, const http::Request&) const {
    return handler(tx, caller, body);
  }
  http::Response refuse(const ApiError& error) const;
  http::Response commit_failed(const db::DbError& error) const;
  http::Response internal() const;

  static http::Response body_refused(const api::json::Error& error);
};

}  // namespace detail

template <class Handler>
http::Handler desk_endpoint(EdgeContext edge, Handler handler) {
  using Req = detail::HandlerArg<Handler, 2>;
  using Result = std::invoke_result_t<const Handler&, db::Tx&, const Caller&, const Req&>;
  static_assert(detail::kIsExpected<Result> && std::is_same_v<typename Result::error_type, ApiError>,
                "a desk handler is std::expected<Answer, ApiError> f(db::Tx&, const Caller&, const Request&)");
  return detail::endpoint<detail::DeskFamily, Req>(detail::DeskFamily{}, std::move(edge), std::move(handler));
}

}  // namespace zizo::server::edge
