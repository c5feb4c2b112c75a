#pragma once
// The records command frame: who acts, the visit ids desks send, and the
// commands' arms, each in its own file on the request's transaction.

#include "zizo/api/desk/records/records_command.hpp"
#include "zizo/api/desk/records/records_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/audit_entry.hpp"
#include "zizo/server/desk/context.hpp"
#include "zizo/server/http/message.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace zizo::server::desk::records {

namespace wire = api::desk::records;

// The caller as the records commands see them: read once per command.

using RecordsAuditEntry = AuditEntry;

inline constexpr AuditTrail kRecordsAudit{"zizo_records_audit", "zizo_server::desk::records::common", "records"};
inline constexpr std::string_view kMoneyLog = "zizo_server::desk::records::money";
inline constexpr std::string_view kDataLog = "zizo_server::desk::records::data";

// A visit id as a desk writes it: decimal, an optional sign, white space
// around. Anything else is "That visit is not in this clinic.".
std::expected<std::int64_t, ApiError> parse_visit_id(std::string_view text);

// The visit of the caller's clinic that a desk names by its id text; the same
// refusal when there is none.
struct ClinicVisit {
  std::int64_t id = 0;
  std::optional<std::int64_t> patient_profile_id;
};
std::expected<ClinicVisit, ApiError> clinic_visit(db::Tx& tx, std::string_view visit_id);

// Each step finds its caller with ctx.actor() (NotAllowed without a clinic)
// and takes the command's one time, `now`, from ctx.now().
std::expected<wire::RecordsReply, ApiError> write_off(Context& ctx, const wire::WriteOff& request);
std::expected<wire::RecordsReply, ApiError> reverse_write_off(Context& ctx,
                                                              const wire::records_command::ReverseWriteOff& request);

// Corrects one visit and its person; a changed phone or e-mail is audited
// masked.
std::expected<wire::RecordsReply, ApiError> edit_patient(Context& ctx, const wire::PatientEdit& edit);

// One call to a debtor as a debt_contacts row.
std::expected<wire::RecordsReply, ApiError> log_call(Context& ctx, const wire::LogCall& call);

// A pending payment reminder for a visit of the caller's clinic, for the
// WhatsApp sender.
std::expected<wire::RecordsReply, ApiError> remind(Context& ctx, const wire::records_command::Remind& request);

// Every table of the clinic as CSV files in one ZIP archive, spooled to a
// private folder that `ctx.data_file` keeps alive; the reply's `data` is sent
// from there. Administrators only: the frame checks before this runs.
std::expected<wire::RecordsReply, ApiError> export_data(Context& ctx);

inline const ApiError kNotInClinic{ErrorCode::RecordsRefused, "That visit is not in this clinic."};

}  // namespace zizo::server::desk::records
