#pragma once
// The one statement of a gateway request and the gateway's answer to a
// database failure. The statement runs on the request's own transaction (the
// gateway adapter opened it as the caller) and goes out together with COMMIT,
// so a request is one round trip and a failed commit is answered like a failed
// statement.

#include "zizo/server/caller.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http_error.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zizo::server::rest {

// A bound value: one text, or a list sent as one text[] parameter.
using TextList = std::vector<std::string>;
using BindValue = std::variant<std::string, TextList>;

// The statement's one row, read by position: its JSON text (or null) and a
// count.
struct GatewayRow {
  std::optional<std::string> body;
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(GatewayRow, (), (body, count))

// Runs `sql` with `values` bound to $1, $2, ... and commits. A statement that
// fails, gives no row or does not decode is answered by db_error_response;
// nothing is then written. Blocking.
std::expected<GatewayRow, HttpError> run_gateway_statement(db::Tx& tx, const Caller& caller, std::string_view sql,
                                                           std::vector<BindValue> values);

// A database refusal keeps its SQLSTATE as the code, its message, detail and
// hint, with the status the hosted-backend clients expect of that state; an
// insufficient privilege is 401 for an anonymous caller and 403 for anyone
// else. Any other failure is the logged internal error.
HttpError db_error_response(const db::DbError& error, bool anonymous);

// 409, 401/403, 404, ...: the status of a database error's SQLSTATE.
std::uint16_t status_of_sqlstate(std::string_view code, bool anonymous);

}  // namespace zizo::server::rest
