/*
 * Answers the query for the platform's WhatsApp number in display form; the number stays unset
 * when none is configured, and the database is not used.
 */
#include "queries.hpp"
#include "settings.hpp"

#include "zizo/api/rules/phone.hpp"

namespace zizo::server::desk::portal {

std::expected<PortalAnswer, ApiError> answer(db::Tx&, std::string_view, std::int64_t, const query::WaNumber&) {
  api::desk::portal::portal_answer::WaNumber answer;
  if (auto digits = platform_wa_number()) answer.number = api::rules::display_phone(std::nullopt, *digits);
  return answer;
}

}  // namespace zizo::server::desk::portal
