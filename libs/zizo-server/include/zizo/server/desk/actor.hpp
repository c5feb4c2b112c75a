#pragma once
// The caller as the desk areas name them in their rows and audit entries.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace zizo::server::desk {

// Who acts in a request: the signed-in user, their clinic and their tidied
// name, as the database sees them under the caller's role, with the server's
// clock (ServerConfig::clock), which the audit entries written for them read
// at the moment each is built.
struct Actor {
  std::string user_id;                   // the token's `sub`
  std::string org_id;                    // get_my_org_id() as text
  std::optional<std::string> full_name;  // none when no name is left once tidied
  bool is_admin = false;
  std::function<std::chrono::system_clock::time_point()> clock;
};

// `user_id` with the caller's clinic, tidied name and administrator flag, in
// one statement, with the server's `clock`; NotAllowed without a detail when the caller
// belongs to no clinic. Context::actor() asks once per request.
std::expected<Actor, ApiError> find_actor(db::Tx& tx, std::string user_id,
                                          std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace zizo::server::desk
