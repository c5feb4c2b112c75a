#include "zizo/api/json/write.hpp"
#include "zizo/server/caller.hpp"

#include <fmt/format.h>

namespace zizo::server {
namespace {

// Outside text reaches the statement only as literals quoted by the connection.
std::expected<std::string, db::DbError> caller_setup(const db::Connection& conn, const Caller& caller) {
  auto role = conn.quote_literal(caller.role);
  auto claims = conn.quote_literal(api::json::to_json(caller.claims));
  auto sub = conn.quote_literal(claim_sub(caller).value_or(""));
  if (!role || !claims || !sub) return std::unexpected(db::DbError{"22021", "the caller's claims cannot be quoted"});
  return fmt::format(
      "select set_config('role', {0}, true), set_config('request.jwt.claims', {1}, true), "
      "set_config('request.jwt.claim.sub', {2}, true), set_config('request.jwt.claim.role', {0}, true), "
      "set_config('statement_timeout', '20s', true)",
      *role, *claims, *sub);
}

constexpr std::string_view kControlSetup =
    "select set_config('role', 'service_role', true), set_config('statement_timeout', '20s', true)";
constexpr std::string_view kServiceSetup = "select set_config('role', 'service_role', true)";

}  // namespace

std::expected<db::Tx, db::DbError> begin_as(db::Pool& pool, const Caller& caller) {
  return db::Tx::begin_with(pool, [&](const db::Connection& conn) { return caller_setup(conn, caller); });
}

std::expected<db::Tx, db::DbError> begin_control(db::Pool& pool) { return db::Tx::begin(pool, kControlSetup); }

std::expected<db::Tx, db::DbError> begin_service(db::Pool& pool) { return db::Tx::begin(pool, kServiceSetup); }

}  // namespace zizo::server
