#include "write.hpp"

namespace zizo::server::desk::front {

std::expected<FrontReply, ApiError> send_confirmation(db::Tx& tx, const FrontStaff& staff,
                                                      const front_command::SendConfirmation& command) {
  if (blank(command.appointment_id))
    return std::unexpected(ApiError{ErrorCode::FrontRefused, "Which booking is missing."});
  auto booking = owned_booking(tx, command.appointment_id);
  if (!booking) return std::unexpected(std::move(booking.error()));
  if (!*booking) return std::unexpected(ApiError{ErrorCode::FrontGone, std::nullopt});

  auto queued = queue_whatsapp_request(tx, staff, "appointment_confirmation", {{"appointmentId", **booking}});
  if (!queued) return std::unexpected(std::move(queued.error()));
  return api::desk::front::front_reply::Requested{std::move(*queued)};
}

}  // namespace zizo::server::desk::front
