/*
 * Marks a booking arrived or cancelled. The status is checked before any booking is read, then the
 * name is read, then the row is updated, and a cancellation is also put in the audit. The
 * statements share the request's transaction.
 */
#include "write.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kStatusRefused = "Could not change the booking.";

constexpr std::string_view kBookingNames =
    "select first_name, surname from appointments where id = zizo_uuid($1) and organization_id = get_my_org_id()";
// Here $1 is the status and $2 the id, while kBookingNames takes the id as $1.
constexpr std::string_view kChange =
    "update appointments set status = $1, updated_at = now() where id = zizo_uuid($2) and organization_id = "
    "get_my_org_id()";

struct BookingName {
  std::string first_name;
  std::optional<std::string> surname;
};
BOOST_DESCRIBE_STRUCT(BookingName, (), (first_name, surname))

}  // namespace

std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::SetStatus& command) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& staff = *found_actor;
  // "booked" is only ever a new booking's, and no desk marks a booking missed.
  if (command.status != "arrived" && command.status != "cancelled")
    return std::unexpected(ApiError{ErrorCode::FrontRefused, std::string(kStatusRefused)});

  auto booking = tx.one_or_none<BookingName>(kBookingNames, command.id);
  if (!booking) return std::unexpected(desk_internal_error(booking.error()));
  // An update that matches no row is no error, so without this check an unknown id would be
  // answered with Done.
  if (!*booking) return std::unexpected(ApiError{ErrorCode::FrontGone, std::nullopt});

  if (auto changed = tx.query(kChange, command.status, command.id); !changed) {
    log::warn(kLog, "front: booking change refused: {}", changed.error().text());
    return std::unexpected(ApiError{ErrorCode::FrontRefused, refusal_detail(changed.error(), kStatusRefused)});
  }

  if (command.status == "cancelled") {
    const auto& name = **booking;
    // Without a surname the joined text is "Ada ", and the trim makes it "Ada".
    auto label = std::string(api::unicode::trim(name.first_name + " " + name.surname.value_or("")));
    // The entry is filed under the clinic's own id; the booking shows only through the name in the
    // label.
    record_front_audit(tx, staff, "appointment.cancelled", "organization", staff.org_id, std::move(label));
  }
  return api::desk::front::front_reply::Done{};
}

}  // namespace zizo::server::desk::front
