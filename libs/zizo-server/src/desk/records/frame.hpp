#pragma once
// The records command frame: who acts, the visit ids desks send, and the
// commands' arms, each in its own file on the request's transaction.

#include "zizo/api/desk/records/records_command.hpp"
#include "zizo/api/desk/records/records_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/audit_entry.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace zizo::server::desk::records {

namespace wire = api::desk::records;

// The caller as the records commands see them: read once per command.
using RecordsActor = AuditActor;
using RecordsAuditEntry = AuditEntry;

inline constexpr AuditTrail kRecordsAudit{"zizo_records_audit", "zizo_server::desk::records::common", "records"};

// A visit id as a desk writes it: decimal, an optional sign, white space
// around. Anything else is "That visit is not in this clinic.".
std::expected<std::int64_t, ApiError> parse_visit_id(std::string_view text);

std::expected<wire::RecordsReply, ApiError> write_off(db::Tx& tx, const RecordsActor& actor,
                                                      const wire::WriteOff& request);
std::expected<wire::RecordsReply, ApiError> reverse_write_off(db::Tx& tx, const RecordsActor& actor,
                                                              const wire::records_command::ReverseWriteOff& request);

}  // namespace zizo::server::desk::records
