#include "write.hpp"

#include "zizo/api/rules/phone.hpp"

namespace zizo::server::desk::front {
namespace {

std::optional<std::string_view> kind_word(const std::optional<front_command::ConsentSubject>& kind) {
  if (!kind) return std::nullopt;
  return *kind == front_command::ConsentSubject::Person ? "person" : "visit";
}

}  // namespace

std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::RecordConsent& command) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& staff = *found_actor;
  std::optional<ConsentSubjectRef> subject;
  if (command.subject_id) {
    auto owned = owned_subjects(tx, *command.subject_id, kind_word(command.subject_kind));
    if (!owned) return std::unexpected(std::move(owned.error()));
    if (owned->empty()) return std::unexpected(ApiError{ErrorCode::FrontGone, std::nullopt});
    // A visit and a person of the clinic under that number: the consent is
    // stored for the one the desk meant, never guessed.
    if (owned->size() > 1)
      return std::unexpected(ApiError{ErrorCode::FrontRefused,
                                      "That number is both a visit's and a person's: say which one the consent is "
                                      "for."});
    subject = std::move(owned->front());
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
