#pragma once
// The records reads, one per file, each on the request's transaction.

#include "zizo/api/desk/records/records_answer.hpp"
#include "zizo/api/desk/records/records_query.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/context.hpp"

#include <boost/describe.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::records {

namespace wire = api::desk::records;

// The visits that still owe, each with its latest call, the write-offs since
// `since` and the clinic's debt settings.
std::expected<wire::Debtors, ApiError> debtors(Context& ctx, std::string_view since);
std::expected<std::vector<wire::DiscountRow>, ApiError> discounts(Context& ctx, std::string_view since);
// Every member of the clinic, newest first.
std::expected<std::vector<wire::Approver>, ApiError> approvers(Context& ctx);
std::expected<std::vector<wire::PatientVisit>, ApiError> list_patients(Context& ctx, const wire::PatientFilter& filter);
std::expected<std::vector<wire::AuditRow>, ApiError> audit_log(Context& ctx, const wire::AuditFilter& filter);
// Whether WhatsApp payment reminders can be sent.
std::expected<bool, ApiError> reminder_offered(Context& ctx);

// How a profile is named where an approver is offered or recorded: the tidied
// full name, else the e-mail address as stored, else "Staff member".
std::string approver_name(const std::optional<std::string>& full_name, const std::optional<std::string>& email);

// A member of the clinic as an approver is named.
struct MemberRow {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> email;
};
BOOST_DESCRIBE_STRUCT(MemberRow, (), (id, full_name, email))

}  // namespace zizo::server::desk::records
