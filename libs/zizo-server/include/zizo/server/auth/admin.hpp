#pragma once
// What the administration routes (/admin/..., open to service-role tokens
// only) share: the account id of their path and the page of the listing.

#include "zizo/server/http/query.hpp"
#include "zizo/server/http_error.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::auth {

// The id of an {id} route in its lower-case hyphenated form; text that is no
// uuid answers as an id that names no account: 404 "user_not_found".
std::expected<std::string, HttpError> parse_user_id(std::string_view text);

HttpError user_not_found();

// One page of the account listing, from the query members `page` (from 1) and
// `per_page` (1 to 1000, 50 when absent or unreadable). A page far past the end
// takes the largest offset there is instead of overflowing.
struct UserPage {
  std::int64_t limit = 50;
  std::int64_t offset = 0;
};
UserPage user_page(const http::QueryMap& query);

// The listing's one statement ($1 the page size, $2 the offset): the page as a
// JSON array of user objects, oldest first, and the count of every live
// account, from one snapshot.
extern const std::string kUserListing;

}  // namespace zizo::server::auth
