/*
 * Turns a booking form into one row of the appointments table, preceded by a messaging consent row
 * when the consent box is ticked. The form is checked first, so nothing is written while it has
 * problems. Those problems go back as an ordinary reply, whereas a missing actor or a refused
 * insert comes back as an ApiError. Both inserts run on the request's transaction.
 */
#include "write.hpp"

#include "zizo/api/rules/phone.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/tokens.hpp"

#include <chrono>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kBookRefused = "Could not save the booking.";

// Optional texts left empty on the form are stored as null, not as empty strings.
api::json::Value empty_is_null(std::string text) {
  return text.empty() ? api::json::Value(nullptr) : api::json::Value(std::move(text));
}

}  // namespace

std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::Book& command) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& staff = *found_actor;
  const Instant now = std::chrono::floor<std::chrono::microseconds>(ctx.now());
  auto checked = check_booking(command.booking, now);
  if (auto* problems = std::get_if<Problems>(&checked))
    return api::desk::front::front_reply::Problems{std::move(*problems)};
  auto& booking = std::get<CheckedBooking>(checked);

  // The consent row holds the digits that wa_phone_digits gives, while the booking keeps the phone
  // as typed apart from its spacing. check_booking has already turned away a ticked box with a
  // blank phone, so a failure here means a number was typed but has no WhatsApp form.
  if (command.booking.consent) {
    auto digits = api::rules::wa_phone_digits(std::string_view(command.booking.phone));
    if (!digits)
      return api::desk::front::front_reply::Problems{
          {{"phone", "That number cannot receive WhatsApp. Check it, or untick the box."}}};
    if (auto recorded = record_messaging_consent(ctx, staff, *digits, "service", "granted", "front_desk", std::nullopt);
        !recorded)
      return std::unexpected(std::move(recorded.error()));
  }

  bool home = booking.kind == "home_collection";
  // One reading of the clock feeds the id, created_at and updated_at, so a new row starts with
  // equal timestamps.
  auto clock = ctx.now();
  auto created = row_time(clock);
  api::json::Object row{
      {"id", tokens::time_ordered_uuid(clock)},
      {"organization_id", staff.org_id},
      {"kind", booking.kind},
      {"first_name", booking.first_name},
      {"surname", empty_is_null(std::move(booking.surname))},
      {"phone", empty_is_null(std::move(booking.phone))},
      {"scheduled_at", row_time(booking.scheduled_at)},
      {"address", home ? empty_is_null(std::move(booking.address)) : api::json::Value(nullptr)},
      {"note", empty_is_null(std::move(booking.note))},
      {"status", "booked"},
      {"visit_id", nullptr},
      {"created_by", staff.user_id},
      {"created_by_name", api::json::or_null(staff.full_name)},
      {"created_at", created},
      {"updated_at", created},
  };
  if (auto inserted = insert_records_row(tx, "appointments", row); !inserted) {
    log::warn(kLog, "front: booking refused: {}", inserted.error().text());
    return std::unexpected(ApiError{ErrorCode::FrontRefused, refusal_detail(inserted.error(), kBookRefused)});
  }
  return api::desk::front::front_reply::Done{};
}

}  // namespace zizo::server::desk::front
