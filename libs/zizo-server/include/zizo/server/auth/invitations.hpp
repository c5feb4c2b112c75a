#pragma once
// The open invitations of public.invitations, as the invitation page's two
// routes find them by the token of the mailed link.

#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::auth {

struct Invitation {
  std::string id;
  std::string email;
  std::string role;
  std::string organization_id;
  std::string clinic;  // the clinic's name, empty when it has none
};

// The open invitation (not accepted, not expired) of that token, matched byte
// for byte, its row locked until the transaction ends, so that two accepts of
// one token run one after the other. A token of 15 bytes or fewer is refused
// without a query: 404 "invite_not_found", as for a token that names none.
std::expected<Invitation, HttpError> find_invitation(db::Tx& tx, std::string_view token);

}  // namespace zizo::server::auth
