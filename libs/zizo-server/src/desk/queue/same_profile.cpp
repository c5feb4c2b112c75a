/*
 * Looks for a profile that already belongs to the person being registered. The phone is reduced to
 * its last ten digits here and in the statement, while both sides of each name comparison go
 * through one normalising expression in the database. Input too thin to identify anyone gives an
 * empty answer, not an error.
 */
#include "profiles.hpp"
#include "queue.hpp"

#include "zizo/api/rules/phone.hpp"
#include "zizo/api/unicode.hpp"

#include <fmt/format.h>

namespace zizo::server::desk {
namespace {

// A name as the comparison sees it: lower case, letters, digits and single
// spaces only.
std::string normalised(std::string_view expression) {
  // Punctuation goes before spaces are collapsed, so gaps it leaves close up too: "O'Brien - Jr"
  // becomes "obrien jr".
  return fmt::format(
      "btrim(regexp_replace(regexp_replace(lower(coalesce({}, '')), '[^[:alnum:] ]', '', 'g'), ' +', ' ', 'g'))",
      expression);
}

// The typed names stay bound as $2 and $3; only the expressions around them are put in by
// formatting.
const std::string& same_profile_sql() {
  static const std::string sql = std::string(queue::kProfileSelect) + R"sql(
 where h.organization_id = get_my_org_id()
and length(regexp_replace(coalesce(h.phone, ''), '\D', '', 'g')) >= 7
and right(regexp_replace(coalesce(h.phone, ''), '\D', '', 'g'), 10) = $1
)sql" +
                                 fmt::format("and {} = {} and {} = {}", normalised("h.first_name"), normalised("$2"),
                                             normalised("h.surname"), normalised("$3")) +
                                 "\norder by h.created_at asc limit 1\n";
  return sql;
}

// Fewer phone digits than this cannot tell two people apart.
constexpr std::size_t kMinimumDigits = 7;
// This and the minimum above are repeated as 10 and 7 in the statement; change them together.
constexpr std::size_t kComparedDigits = 10;

}  // namespace

std::expected<std::optional<api::desk::queue::ProfileHit>, ApiError> run(Context& ctx,
                                                                         const api::desk::query::SameProfile& query) {
  auto digits = api::rules::digits_only(query.phone);
  if (digits.size() < kMinimumDigits || api::unicode::trim(query.first_name).empty() ||
      api::unicode::trim(query.surname).empty())
    return std::optional<api::desk::queue::ProfileHit>{};
  // Keeps the end of the number, so a country code or leading zero does not matter: 2348012345678
  // and 08012345678 both become 8012345678.
  if (digits.size() > kComparedDigits) digits.erase(0, digits.size() - kComparedDigits);
  auto result = ctx.tx.query(same_profile_sql(), digits, query.first_name, query.surname);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto hits = queue::profile_hits(*result);
  if (!hits) return std::unexpected(desk_internal_error(hits.error()));
  if (hits->empty()) return std::optional<api::desk::queue::ProfileHit>{};
  return std::optional<api::desk::queue::ProfileHit>(std::move(hits->front()));
}

}  // namespace zizo::server::desk
