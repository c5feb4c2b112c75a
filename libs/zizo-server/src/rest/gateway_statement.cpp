/*
 * Runs a gateway statement, commits it in the same call and gives back its first row, or turns the
 * failure into an HTTP error. Statuses follow the SQLSTATE, and errors that did not come from the
 * database server go to internal_error instead.
 */
#include "zizo/server/rest/gateway_statement.hpp"

#include "zizo/server/db/positional.hpp"

#include <algorithm>
#include <initializer_list>

namespace zizo::server::rest {
namespace {

// Moves a text out of `value`, so the caller's values are spent once bound.
db::Param bound(BindValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) return db::to_param(std::move(*text));
  return db::to_param(std::get<TextList>(value));
}

bool one_of(std::string_view code, std::initializer_list<std::string_view> codes) {
  return std::ranges::find(codes, code) != codes.end();
}

}  // namespace

// Whole codes are matched before their two-character class, so the exceptions win: 23505 gives
// 409, while 23502 falls through to class 23 and gives 400.
std::uint16_t status_of_sqlstate(std::string_view code, bool anonymous) {
  if (code.size() < 2) return 500;
  if (code.size() == 5) {
    if (one_of(code, {"23503", "23505", "40001", "40P01"})) return 409;
    if (code == "42501") return anonymous ? 401 : 403;
    if (one_of(code, {"42883", "42P01"})) return 404;
    if (code == "25006") return 405;
    if (code == "P0001") return 400;
    if (code == "57014") return 500;
    // Not a refusal before the work: a balancer may send a 503 to another copy.
    if (code == db::kCommitUnknown) return 500;
  }
  const auto group = code.substr(0, 2);
  if (one_of(group, {"08", "53", "XX"})) return 503;
  if (one_of(group, {"22", "23", "42", "P0"})) return 400;
  return 500;
}

HttpError db_error_response(const db::DbError& error, bool anonymous) {
  if (!error.from_server) return internal_error(error);
  auto reply = HttpError::with_message(status_of_sqlstate(error.sqlstate, anonymous), error.sqlstate, error.message);
  reply.details = error.detail;
  reply.hint = error.hint;
  return reply;
}

std::expected<GatewayRow, HttpError> run_gateway_statement(db::Tx& tx, const Caller& caller, std::string_view sql,
                                                           std::vector<BindValue> values) {
  const bool anonymous = caller.role == "anon";
  std::vector<db::Param> params;
  params.reserve(values.size());
  for (auto& value : values) params.push_back(bound(value));
  auto result = tx.exec_and_commit(sql, params);
  if (!result) return std::unexpected(db_error_response(result.error(), anonymous));
  // Checked before the first row is taken below, since an empty result has none. The commit has
  // been made by then, so this error does not undo the statement's work.
  if (result->rows() < 1)
    return std::unexpected(internal_error(db::DbError{db::kBadResult, "the statement gave no row"}));
  auto rows = db::by_position<GatewayRow>(*result);
  if (!rows) return std::unexpected(internal_error(rows.error()));
  return std::move(rows->front());
}

}  // namespace zizo::server::rest
