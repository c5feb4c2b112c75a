/*
 * Answers the clinic search by running the shared clinic select with the search tail and reading
 * its rows.
 */
#include "actions.hpp"
#include "clinic_row.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/control/statements.hpp"
#include "zizo/server/desk/sql_text.hpp"

namespace zizo::server::control::clinics {

std::expected<Reply, ApiError> run(Context& ctx, const call::Clinics& request) {
  static const std::string kSearch = clinic_query(sql::kClinicSearchTail);
  // Escaped before the outer % signs are added, so those two stay wildcards: "lag" becomes
  // "%lag%".
  std::string pattern = "%" + desk::like_escape(api::unicode::trim(request.text)) + "%";
  auto result = ctx.tx.query(kSearch, pattern);
  if (!result) return std::unexpected(ctx.refused(result.error()));
  auto rows = clinic_rows(*result);
  if (!rows) return std::unexpected(ctx.refused(rows.error()));
  return reply::Clinics{std::move(*rows)};
}

}  // namespace zizo::server::control::clinics
