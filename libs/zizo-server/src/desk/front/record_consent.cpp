#include "write.hpp"

#include "zizo/api/rules/phone.hpp"

namespace zizo::server::desk::front {

std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::RecordConsent& command) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& staff = *found_actor;
  std::optional<std::string> subject;
  if (command.subject_id) {
    auto owned = owned_subject(tx, *command.subject_id);
    if (!owned) return std::unexpected(std::move(owned.error()));
    if (!*owned) return std::unexpected(ApiError{ErrorCode::FrontGone, std::nullopt});
    subject = std::move(*owned);
  }
  // A number that cannot be on WhatsApp has nothing to consent to; the desk
  // is told nothing was written.
  auto digits = api::rules::wa_phone_digits(std::string_view(command.phone));
  if (!digits) return api::desk::front::front_reply::ConsentRecorded{false};
  if (auto recorded = record_messaging_consent(ctx, staff, *digits, "service", "granted", "staff", subject); !recorded)
    return std::unexpected(std::move(recorded.error()));
  return api::desk::front::front_reply::ConsentRecorded{true};
}

}  // namespace zizo::server::desk::front
