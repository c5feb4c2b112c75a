#include "zizo/api/json/write.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/control/statements.hpp"

namespace zizo::server {
namespace {

// The caller's values are bound parameters; the text is the same for every
// caller, so each connection prepares it once.
constexpr std::string_view kCallerSetup =
    "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
    "set_config('request.jwt.claim.sub', $3, true), set_config('request.jwt.claim.role', $1, true), "
    "set_config('statement_timeout', '20s', true)";
constexpr std::string_view kServiceSetup = "select set_config('role', 'service_role', true)";

bool holds_zero_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The caller's settings as bound parameters of kCallerSetup.
std::expected<db::Setup, db::DbError> caller_setup(const Caller& caller) {
  auto claims = api::json::to_json(caller.claims);
  auto sub = claim_sub(caller).value_or("");
  // libpq sends a text parameter up to its first zero byte: such a text would
  // reach the server cut short, so it is refused here.
  if (holds_zero_byte(caller.role) || holds_zero_byte(claims) || holds_zero_byte(sub))
    return std::unexpected(db::DbError{"22021", "the caller's claims hold a zero byte"});
  return db::Setup{std::string(kCallerSetup), {db::to_param(caller.role), db::to_param(claims), db::to_param(sub)}};
}

}  // namespace

std::expected<db::Tx, db::DbError> begin_as(db::Pool& pool, const Caller& caller, db::Start start, bool one_snapshot) {
  auto setup = caller_setup(caller);
  if (!setup) return std::unexpected(std::move(setup.error()));
  setup->one_snapshot = one_snapshot;
  return db::Tx::begin(pool, std::move(*setup), start);
}

const Caller& service_caller() {
  static const Caller kService{"service_role", api::json::Object{{"role", "service_role"}}};
  return kService;
}

std::expected<void, db::DbError> act_as(db::Tx& tx, const Caller& caller) {
  auto setup = caller_setup(caller);
  if (!setup) return std::unexpected(std::move(setup.error()));
  auto done = tx.exec(setup->sql, setup->params);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::expected<db::Tx, db::DbError> begin_control(db::Pool& pool, db::Start start) {
  return db::Tx::begin(pool, db::Setup{std::string(control::sql::kControlSettings), {}}, start);
}

std::expected<db::Tx, db::DbError> begin_service(db::Pool& pool, db::Start start) {
  return db::Tx::begin(pool, db::Setup{std::string(kServiceSetup), {}}, start);
}

}  // namespace zizo::server
