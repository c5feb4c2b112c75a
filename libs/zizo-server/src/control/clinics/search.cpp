#include "actions.hpp"
#include "clinic_row.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/desk/sql_text.hpp"

namespace zizo::server::control::clinics {
namespace {

// "%%" is what an empty text becomes: every clinic. The id is compared as the
// text typed, without the pattern's percent signs around it.
constexpr std::string_view kSearchTail = R"sql(
 where $1 = '%%' or o.name ilike $1 or o.slug ilike $1 or o.email ilike $1 or o.phone ilike $1
       or o.id::text = trim(both '%' from $1)
 order by o.created_at desc nulls last
 limit 100
)sql";

}  // namespace

std::expected<Reply, ApiError> search(Context& ctx, const call::Clinics& request) {
  static const std::string kSearch = clinic_query(kSearchTail);
  std::string pattern = "%" + desk::like_escape(api::unicode::trim(request.text)) + "%";
  auto result = ctx.tx.query(kSearch, pattern);
  if (!result) return std::unexpected(ctx.refused(result.error()));
  auto rows = clinic_rows(*result);
  if (!rows) return std::unexpected(ctx.refused(rows.error()));
  return reply::Clinics{std::move(*rows)};
}

}  // namespace zizo::server::control::clinics
