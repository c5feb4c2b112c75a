/*
 * Gives the code working on one transaction its common tools: the acting user, the switch between
 * database roles and the clinic's letterhead. The role switches and the letterhead read are free
 * functions that Context's methods call with its own tx, so code that holds only a transaction can
 * use them too.
 */
#include "zizo/server/desk/context.hpp"

#include "zizo/server/desk/positional_rows.hpp"
#include "zizo/server/desk/refusal.hpp"
#include "zizo/server/state.hpp"

#include <utility>

namespace zizo::server::desk {
namespace {

// The final true keeps the setting local to the transaction. It holds for the statements that
// follow, so those meant to run as the caller need as_caller first.
constexpr std::string_view kAsServiceRole = "select set_config('role', 'service_role', true)";
constexpr std::string_view kAsCaller = "select set_config('role', 'authenticated', true)";

// The columns are read by position, so their order must match the fields of ResultClinic.
constexpr std::string_view kLetterhead =
    "select coalesce(name, ''), letterhead_line2, address, phone, email, letterhead_html\n"
    "from organizations where id = get_my_org_id()";

std::expected<void, ApiError> set_role(db::Tx& tx, std::string_view statement) {
  if (auto done = tx.query(statement); !done) return std::unexpected(desk_internal_error(done.error()));
  return {};
}

}  // namespace

Context::Context(db::Tx& tx, const Caller& caller, const std::string& user_id, const AppState& state,
                 const Prepared& prepared)
    : tx(tx), caller(caller), user_id(user_id), config(state.config), state(state), prepared(prepared) {}

std::expected<void, ApiError> as_service_role(db::Tx& tx) { return set_role(tx, kAsServiceRole); }

std::expected<void, ApiError> as_caller(db::Tx& tx) { return set_role(tx, kAsCaller); }

// Lets a caller send the statement itself and hand the result to letterhead_from.
std::string_view letterhead_statement() { return kLetterhead; }

std::expected<std::optional<api::desk::visit::ResultClinic>, ApiError> letterhead_from(const db::Result& result) {
  auto rows = db::by_position<api::desk::visit::ResultClinic>(result);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  // No matching clinic is a success without a letterhead, not an error.
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

std::expected<std::optional<api::desk::visit::ResultClinic>, ApiError> read_letterhead(db::Tx& tx) {
  auto result = tx.query(kLetterhead);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  return letterhead_from(*result);
}

// Looked up on the first call and kept for later ones. A failure is not kept, so the next call
// asks again.
std::expected<Actor, ApiError> Context::actor() {
  if (!actor_) {
    auto found = find_actor(tx, user_id, config.clock);
    if (!found) return std::unexpected(std::move(found.error()));
    actor_ = std::move(*found);
  }
  return *actor_;
}

ApiError Context::refused(ErrorCode code, const db::DbError& error) { return db_refusal(code, error); }

std::expected<void, ApiError> Context::as_service_role() { return desk::as_service_role(tx); }

std::expected<void, ApiError> Context::as_caller() { return desk::as_caller(tx); }

std::expected<std::optional<api::desk::visit::ResultClinic>, ApiError> Context::read_letterhead() {
  return desk::read_letterhead(tx);
}

}  // namespace zizo::server::desk
