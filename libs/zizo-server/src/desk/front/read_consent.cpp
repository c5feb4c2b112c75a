/*
 * Turns a phone into WhatsApp digits and reads the service consent stored under them.
 */
#include "common.hpp"
#include "read.hpp"

#include "zizo/api/rules/phone.hpp"

namespace zizo::server::desk::front {

std::expected<front_api::front_answer::Consent, ApiError> read_consent_for(Context& ctx, std::string_view phone) {
  db::Tx& tx = ctx.tx;
  auto digits = api::rules::wa_phone_digits(phone);
  if (!digits) return front_api::front_answer::Consent{};
  // The statement compares phones for equality, so it has to get the digits and not the text as
  // typed.
  auto status = service_consent_status(tx, *digits);
  if (!status) return std::unexpected(std::move(status.error()));
  return front_api::front_answer::Consent{std::move(*status)};
}

}  // namespace zizo::server::desk::front
