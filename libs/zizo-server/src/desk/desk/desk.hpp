#pragma once
// The front desk's own small reads and writes: a visit's registration slip,
// a referring doctor or facility added on the spot, and each printed copy of
// a receipt.
//
// Files: `steps.hpp` the slip read, the referrers added on the spot and the
// receipt copy, one file each (`slip`, `add_doctor`, `add_facility`,
// `receipt_print`);
// `cleaned.hpp` the form texts' trimming the tariff shares; the arms in
// `arms.cpp`.

#include "steps.hpp"

#include "zizo/api/desk/desk_command.hpp"
#include "zizo/api/desk/referrers/desk_answer.hpp"
#include "zizo/api/desk/referrers/desk_query.hpp"
#include "zizo/api/desk/referrers/desk_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

namespace desk_query = api::desk::referrers::desk_query;
namespace desk_answer = api::desk::referrers::desk_answer;
namespace desk_command = api::desk::desk_command;
using DeskReplied = std::expected<api::desk::referrers::DeskReply, ApiError>;

// The registration slip of one visit.
std::expected<desk_answer::Slip, ApiError> run(Context& ctx, const desk_query::Slip& query);

// Referrers added on the spot, and a numbered receipt copy.
DeskReplied run(Context& ctx, const desk_command::AddDoctor& command);
DeskReplied run(Context& ctx, const desk_command::AddFacility& command);
DeskReplied run(Context& ctx, const desk_command::RecordReceiptPrint& command);

}  // namespace zizo::server::desk
