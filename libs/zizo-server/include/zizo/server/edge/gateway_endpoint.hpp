#pragma once
// The table, function and file gateway's endpoint adapter. A gateway handler is
// a plain function of the transaction, the caller, the body and the request (for
// the path, the query and the headers that shape the statement):
//
//   std::expected<http::Response, HttpError> write_rows(db::Tx& tx, const Caller& caller,
//                                                       const api::json::Value& rows, const http::Request& request);
//   router.route("/rest/v1/{table}", {"POST", "PATCH"}, edge::gateway_endpoint(edge, write_rows));
//
// The road: the caller first (api_caller: a refused token or a support session is
// 401 "PGRST301"); then the body, read as JSON whatever its content type says
// (400 "PGRST100" "body is not JSON: ..." otherwise), or nothing for NoBody; the
// transaction runs as the caller (begin_as). Errors are written as the general
// body {code, details, hint, message}; a failed commit is answered as the
// database refused it (rest::db_error_response); an internal failure is logged
// and answered 500 "ZIZO500" "Server error".

#include "zizo/api/json/document.hpp"
#include "zizo/server/edge/endpoint.hpp"
#include "zizo/server/http_error.hpp"

namespace zizo::server::edge {

namespace detail {

struct GatewayFamily {
  using Who = Caller;
  static constexpr bool kCallerFirst = true;

  template <class Req>
  std::expected<Req, http::Response> body(const http::Request& request) const {
    static_assert(std::is_same_v<Req, api::json::Value>, "a gateway body is a JSON value (or NoBody)");
    auto value = api::json::parse(request.body);
    if (!value) return std::unexpected(body_refused(value.error()));
    return std::move(*value);
  }
  std::expected<Caller, http::Response> caller(const EdgeContext& edge, const http::Request& request) const;
  std::expected<db::Tx, db::DbError> begin(const EdgeContext& edge, const Caller& caller) const;
  http::Response begin_failed(const db::DbError& error) const;
  template <class Handler, class Req>
  auto call(const Handler& handler, db::Tx& tx, const Caller& caller, const Req& body,
            const http::Request& request) const {
    return handler(tx, caller, body, request);
  }
  http::Response refuse(const HttpError& error) const;
  // As a refused statement: a serialization failure at commit is 409.
  http::Response commit_failed(const db::DbError& error, const Caller& caller) const;
  http::Response internal() const;

  static http::Response body_refused(const api::json::Error& error);
};

}  // namespace detail

template <class Handler>
http::Handler gateway_endpoint(EdgeContext edge, Handler handler) {
  using Req = detail::HandlerArg<Handler, 2>;
  using Result = std::invoke_result_t<const Handler&, db::Tx&, const Caller&, const Req&, const http::Request&>;
  static_assert(detail::kIsExpected<Result> && std::is_same_v<typename Result::error_type, HttpError>,
                "a gateway handler is std::expected<Answer, HttpError> "
                "f(db::Tx&, const Caller&, const Body&, const http::Request&)");
  return detail::endpoint<detail::GatewayFamily, Req>(detail::GatewayFamily{}, std::move(edge), std::move(handler));
}

}  // namespace zizo::server::edge
