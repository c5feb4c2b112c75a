#pragma once
// What the two profile reads share: the select list of a profile with its
// last age and the wallets its visits used, and the reading of its rows.

#include "zizo/api/desk/queue/profile_hit.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/result.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::queue {

// "select ... from patient_profiles h", to be followed by a condition.
extern const std::string_view kProfileSelect;

std::expected<std::vector<api::desk::queue::ProfileHit>, db::DbError> profile_hits(const db::Result& result);

// The elements of a one-dimensional text array as the database writes it
// ("{a,b}", quoted elements unquoted); none when the text is not one.
std::optional<std::vector<std::string>> text_array(std::string_view text);

}  // namespace zizo::server::desk::queue
