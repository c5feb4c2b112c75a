/*
 * Queues the confirmation of one booking, after checking that the clinic has it, and answers with
 * what the queue gave back.
 */
#include "write.hpp"

namespace zizo::server::desk::front {

std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::SendConfirmation& command) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& staff = *found_actor;
  if (blank(command.appointment_id))
    return std::unexpected(ApiError{ErrorCode::FrontRefused, "Which booking is missing."});
  auto booking = owned_booking(tx, command.appointment_id);
  if (!booking) return std::unexpected(std::move(booking.error()));
  // The lookup has two layers: an error when it fails, and an empty optional when it finds no
  // booking, which becomes FrontGone.
  if (!*booking) return std::unexpected(ApiError{ErrorCode::FrontGone, std::nullopt});

  // The payload carries the id that owned_booking returned, not the text the desk sent.
  auto queued = queue_whatsapp_request(ctx, staff, "appointment_confirmation", {{"appointmentId", **booking}});
  if (!queued) return std::unexpected(std::move(queued.error()));
  return api::desk::front::front_reply::Requested{std::move(*queued)};
}

}  // namespace zizo::server::desk::front
