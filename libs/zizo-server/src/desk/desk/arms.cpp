/*
 * Connects the desk's requests to their handlers. The request's type picks the overload of run,
 * and a handler's error is passed on unchanged; only the slip needs wrapping in its answer type.
 */
#include "desk.hpp"
#include "steps.hpp"

namespace zizo::server::desk {

std::expected<desk_answer::Slip, ApiError> run(Context& ctx, const desk_query::Slip& query) {
  auto read = referrers::read_desk_slip(ctx, query.visit_id);
  if (!read) return std::unexpected(std::move(read.error()));
  return desk_answer::Slip{std::move(*read)};
}

DeskReplied run(Context& ctx, const desk_command::AddDoctor& command) { return referrers::add_doctor(ctx, command); }

DeskReplied run(Context& ctx, const desk_command::AddFacility& command) {
  return referrers::add_facility(ctx, command);
}

DeskReplied run(Context& ctx, const desk_command::RecordReceiptPrint& command) {
  return referrers::record_receipt_print(ctx, command);
}

}  // namespace zizo::server::desk
