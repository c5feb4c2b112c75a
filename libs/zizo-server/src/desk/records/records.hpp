#pragma once
// The patient records of the desk: money owed, write-offs and their
// reinstatement, the patients list, the audit log, backups and reminders.
//
// Files: `reads.hpp` the reads (one file each, their arms in `query.cpp`);
// `frame.hpp` the commands' steps (`write_off`, `reinstate`, `patient_edit`,
// `call_log`, `remind`, `export`, one file each, their arms in
// `command.cpp`); `write_off_rows.hpp` what a write-off and its reversal
// share; `export_tables.hpp` and `spool_folder.hpp` the data export.

#include "zizo/api/desk/records/records_answer.hpp"
#include "zizo/api/desk/records/records_command.hpp"
#include "zizo/api/desk/records/records_query.hpp"
#include "zizo/api/desk/records/records_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

namespace records_query = api::desk::records::records_query;
namespace records_answer = api::desk::records::records_answer;
namespace records_command = api::desk::records::records_command;
using RecordsReplied = std::expected<api::desk::records::RecordsReply, ApiError>;

// The seven reads, under the caller's row policies; nothing is written.
std::expected<records_answer::Debtors, ApiError> run(Context& ctx, const records_query::Debtors& query);
std::expected<records_answer::Discounts, ApiError> run(Context& ctx, const records_query::Discounts& query);
std::expected<records_answer::Approvers, ApiError> run(Context& ctx, const records_query::Approvers& query);
std::expected<records_answer::Patients, ApiError> run(Context& ctx, const records_query::Patients& query);
std::expected<records_answer::Audit, ApiError> run(Context& ctx, const records_query::Audit& query);
std::expected<records_answer::ReminderOffered, ApiError> run(Context& ctx, const records_query::ReminderOffered& query);
std::expected<records_answer::BackupStatus, ApiError> run(Context& ctx, const records_query::BackupStatus& query);

// A change by a member of a clinic: a caller without a clinic is NotAllowed
// whatever the command, and only an administrator exports.
RecordsReplied run(Context& ctx, const records_command::WriteOff& command);
RecordsReplied run(Context& ctx, const records_command::ReverseWriteOff& command);
RecordsReplied run(Context& ctx, const records_command::EditPatient& command);
RecordsReplied run(Context& ctx, const records_command::LogCall& command);
RecordsReplied run(Context& ctx, const records_command::Remind& command);
RecordsReplied run(Context& ctx, const records_command::Export& command);
// The export's tables are read in one snapshot, so its files agree.
template <>
inline constexpr bool kReadsInOneSnapshot<records_command::Export> = true;

}  // namespace zizo::server::desk
