#pragma once
// The patient records of the desk: money owed, write-offs and their
// reinstatement, the patients list, the audit log, backups and reminders.

#include "zizo/api/desk/records/records_answer.hpp"
#include "zizo/api/desk/records/records_command.hpp"
#include "zizo/api/desk/records/records_query.hpp"
#include "zizo/api/desk/records/records_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// The seven reads, under the caller's row policies; nothing is written.
std::expected<api::desk::records::RecordsAnswer, ApiError> run(Context& ctx,
                                                               const api::desk::records::RecordsQuery& query);

// A change by a member of a clinic: a caller without a clinic is NotAllowed
// whatever the command, and only an administrator exports.
std::expected<api::desk::records::RecordsReply, ApiError> run(Context& ctx,
                                                              const api::desk::records::RecordsCommand& command);

}  // namespace zizo::server::desk
