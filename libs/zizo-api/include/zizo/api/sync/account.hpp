#pragma once
// An account change a workstation asks its cloud to make (POST
// /sync/v1/account), tagged by "kind", and the cloud's answer. The cloud owns
// the accounts: a workstation keeps no change of one to itself, so each is
// made at the cloud first, and the rows the cloud answers with are written at
// the workstation before it answers its own caller.

#include "zizo/api/json/value.hpp"
#include "zizo/api/sync/change.hpp"

#include <boost/describe.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zizo::api::sync {

namespace account {
// The account holder's own change, as PUT /auth/v1/user and the desk's
// password change make it. The password arrives hashed; a password or e-mail
// comes with `previous_hash`, the hash the workstation checked the change
// against, and is made only while the account still has it, or already has
// `password_hash` (the same change sent again); an account without a password
// gets neither this way. `data` may not hold the members the profile keeps
// (role, organization_id). The clinic's support member is not the clinic's
// to change.
struct Update {
  static constexpr std::string_view tag = "update";
  static constexpr std::string_view json_name = "Update";
  std::string user_id;
  std::optional<std::string> password_hash;
  std::optional<std::string> previous_hash;
  std::optional<std::string> email;
  std::optional<json::Value> data;  // members merged into the user metadata
};
BOOST_DESCRIBE_STRUCT(Update, (), (user_id, password_hash, previous_hash, email, data))

// An invitation of the workstation's clinic accepted at the workstation: the
// cloud checks the password of an existing account as its own accept does.
struct Accept {
  static constexpr std::string_view tag = "accept";
  static constexpr std::string_view json_name = "Accept";
  std::string token;
  std::string password;
  std::optional<std::string> title;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> surname;
};
BOOST_DESCRIBE_STRUCT(Accept, (), (token, password, title, first_name, last_name, surname))
}  // namespace account

struct AccountChange : std::variant<account::Update, account::Accept> {
  using variant::variant;
  static constexpr std::string_view json_name = "AccountChange";
  static constexpr std::string_view json_tag = "kind";
};

// The account and the rows the change wrote, as the cloud now holds them.
struct AccountChanged {
  static constexpr std::string_view json_name = "AccountChanged";
  std::string user_id;
  std::vector<Change> rows;
};
BOOST_DESCRIBE_STRUCT(AccountChanged, (), (user_id, rows))

// Why a change was not made: no answer from the cloud (no status), or the
// cloud's refusal with its status, the authentication service's code for it
// (empty when it has none) and its sentence. Without an answer, `maybe_made`
// when the request had reached the cloud, which may have made the change.
struct AccountRefusal {
  std::optional<int> status;
  std::string code;
  std::string message;
  bool maybe_made = false;
};

}  // namespace zizo::api::sync
