#pragma once
// What every people command shares: the acting member, found once per
// command; the switch of the request's transaction to service_role and back
// for the few statements that need it; and the answer to a statement the
// database refused.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk::people {

// The member acting in a people command.
struct StaffActor {
  std::string user_id;                    // the caller's subject claim
  std::string org_id;                     // the caller's clinic
  std::optional<std::string> actor_name;  // tidied; none when there is no name left
  bool is_admin = false;
};

// The caller as the database sees them, in one statement. NotAllowed without
// a detail when the caller belongs to no clinic, before any arm runs; a failed
// statement is desk_internal_error.
std::expected<StaffActor, ApiError> acting_member(db::Tx& tx, std::string_view caller_subject);

// Both switches are local to the transaction, so they end with it and never
// reach another request on the same pooled connection. An arm switches right
// before its first service statement and back right after its last, so its
// reads, invitation rows and audit rows stay under the clinic's row policies.
std::expected<void, ApiError> act_as_service_role(db::Tx& tx);
std::expected<void, ApiError> act_as_authenticated(db::Tx& tx);

// A statement the database refused (a check, a row policy, a trigger's
// exception) is logged "people: refused: {}" at warn level and answered
// PeopleRefused with the database's message; any other failure (the
// connection, a row that does not fit) is desk_internal_error.
ApiError people_db_error(const db::DbError& error);

}  // namespace zizo::server::desk::people
