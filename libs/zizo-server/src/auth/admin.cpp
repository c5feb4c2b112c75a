/*
 * Turns the text that account administration requests carry, user ids and paging members, into
 * checked values, and holds the SQL that lists accounts not marked deleted. user_page works out
 * the limit and offset that kUserListing takes as $1 and $2; paging text that cannot be read falls
 * back to a default rather than failing the request.
 */
#include "zizo/server/auth/admin.hpp"

#include "zizo/api/uuid.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/users.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace zizo::server::auth {
namespace {

constexpr std::int64_t kDefaultPerPage = 50;
constexpr std::int64_t kMostPerPage = 1000;

// A signed 64-bit decimal: an optional sign, then digits only.
std::optional<std::int64_t> decimal(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  // One sign is already off, so a second is refused here: "+-5" would otherwise reach from_chars
  // as "-5" and be accepted.
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  // Read with the sign, so that the lowest value still fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // from_chars stops quietly at the first character it cannot use, so the end is compared too:
  // "12a" is refused, as is a number beyond 64 bits.
  if (error != std::errc{} || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The aggregate states its order: a sorted subquery alone does not promise it.
const std::string kUserListing = fmt::format(
    "select coalesce(jsonb_agg(x.j order by x.created_at, x.id), '[]'::jsonb), "
    "(select count(*) from auth.users where deleted_at is null) "
    "from (select {} j, u.created_at, u.id from auth.users u where u.deleted_at is null "
    "order by u.created_at, u.id limit $1 offset $2) x",
    kUserJson);

HttpError user_not_found() { return HttpError(404, "user_not_found", "User not found"); }

// Text that is no UUID gets the same 404 as an id without an account, not a 400.
std::expected<std::string, HttpError> parse_user_id(std::string_view text) {
  auto id = api::canonical_uuid(text);
  if (!id) return std::unexpected(user_not_found());
  return std::move(*id);
}

// page=3 with per_page=20 gives limit 20 and offset 40; page=0 counts as 1 and per_page=5000 as
// 1000.
UserPage user_page(const http::QueryMap& query) {
  std::int64_t page = std::max<std::int64_t>(decimal(query_member(query, "page")).value_or(1), 1);
  std::int64_t per_page =
      std::clamp<std::int64_t>(decimal(query_member(query, "per_page")).value_or(kDefaultPerPage), 1, kMostPerPage);
  std::int64_t before = page - 1;
  // Tested by division because the product itself could overflow, which is undefined for signed
  // numbers. per_page is at least 1 here, so the divisor is never zero.
  std::int64_t offset = before > std::numeric_limits<std::int64_t>::max() / per_page
                            ? std::numeric_limits<std::int64_t>::max()
                            : before * per_page;
  return UserPage{per_page, offset};
}

}  // namespace zizo::server::auth
