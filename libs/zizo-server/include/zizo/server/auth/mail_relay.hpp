#pragma once
// The cloud's side of the mail a workstation relays (its Mailer, mailer.hpp):
// before it mails for a workstation, the cloud checks the address.

#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::auth {

// Whether the address (trimmed, any letter case) is an account of a staff
// member of the clinic: the cloud asks before it mails for a workstation.
std::expected<bool, db::DbError> account_in_clinic(db::Tx& tx, std::string_view address, std::string_view clinic_id);

// The address that account keeps, which mail about it goes to; none when the
// address is no account of the clinic's staff.
std::expected<std::optional<std::string>, db::DbError> clinic_account_address(db::Tx& tx, std::string_view address,
                                                                              std::string_view clinic_id);

}  // namespace zizo::server::auth
