#pragma once
// The caller as the desk areas name them in their rows and audit entries.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <optional>
#include <string>

namespace zizo::server::desk {

// The signed-in user, their clinic and their tidied name, as the database
// sees them under the caller's role.
struct Actor {
  std::string user_id;  // the token's `sub`
  std::string org_id;   // get_my_org_id() as text
  std::optional<std::string> full_name;  // none when no name is left once tidied
  bool is_admin = false;
};

// `user_id` with the caller's clinic, tidied name and administrator flag, in
// one statement; NotAllowed without a detail when the caller belongs to no
// clinic. Context::actor() asks once per request.
std::expected<Actor, ApiError> find_actor(db::Tx& tx, std::string user_id);

}  // namespace zizo::server::desk
