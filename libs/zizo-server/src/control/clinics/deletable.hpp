#pragma once
// Whether a clinic may be deleted: nothing of a patient's, no payment and no
// PC row of any kind (a revoked PC's row stays, and so does its clinic).

#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <string_view>

namespace zizo::server::control::clinics {

// `org` is cast to uuid by the database: a text that is none fails.
std::expected<bool, db::DbError> is_deletable(db::Tx& tx, std::string_view org);

}  // namespace zizo::server::control::clinics
