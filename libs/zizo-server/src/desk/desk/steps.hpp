#pragma once
// The desk family's handlers, one file each.

#include "zizo/api/desk/desk_command.hpp"
#include "zizo/api/desk/referrers/desk_answer.hpp"
#include "zizo/api/desk/referrers/desk_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/context.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace zizo::server::desk::referrers {

namespace wire = api::desk::referrers;

// What the reception prints for a visit of the caller's clinic; NotAllowed
// for any other visit.
std::expected<wire::SlipData, ApiError> read_desk_slip(Context& ctx, std::int64_t visit_id);

std::expected<wire::DeskReply, ApiError> add_doctor(Context& ctx, const api::desk::desk_command::AddDoctor& command);
std::expected<wire::DeskReply, ApiError> add_facility(Context& ctx,
                                                      const api::desk::desk_command::AddFacility& command);

// Numbers the printed copy of the visit's latest receipt.
std::expected<wire::DeskReply, ApiError> record_receipt_print(
    Context& ctx, const api::desk::desk_command::RecordReceiptPrint& command);

}  // namespace zizo::server::desk::referrers
