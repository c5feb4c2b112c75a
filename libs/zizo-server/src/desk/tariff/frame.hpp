#pragma once
// What the tariff's reads and commands share: who acts, how a failed
// statement is answered, the audit trail, and the reads the commands borrow.

#include "zizo/api/desk/tariff/tariff_answer.hpp"
#include "zizo/api/desk/tariff/tariff_command.hpp"
#include "zizo/api/desk/tariff/tariff_reply.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/rules/catalogue.hpp"
#include "zizo/api/rules/money.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/positional.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/audit_entry.hpp"
#include "zizo/server/desk/context.hpp"
#include "zizo/server/desk/positional_rows.hpp"
#include "zizo/server/desk/refusal.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::desk::tariff {

namespace wire = api::desk::tariff;

using TariffAuditEntry = AuditEntry;

// What every command answers.
using Reply = std::expected<wire::TariffReply, ApiError>;

inline constexpr AuditTrail kTariffAudit{"zizo_tariff_audit", "zizo_server::desk::tariff::audit", "tariff"};

// "No {table} row was updated ..." and "Only {updated} of {expected} {table} rows ...".
ApiError tariff_row_gone(std::string_view table);
ApiError tariff_row_gone(std::string_view table, std::size_t updated, std::size_t expected);

// One audit_log row that never fails the command; its id when written.
std::optional<std::string> record_tariff_audit(db::Tx& tx, const Actor& caller, const TariffAuditEntry& entry);
// The entries of one change as one statement, standing or falling together.
void record_tariff_audits(db::Tx& tx, const Actor& caller, std::span<const TariffAuditEntry> entries);

// The clinic's own tests and its price rows, in the database's order.
std::expected<std::vector<api::rules::TestRow>, ApiError> read_custom_tests(db::Tx& tx);
std::expected<std::vector<wire::PriceRow>, ApiError> read_test_prices(db::Tx& tx);

}  // namespace zizo::server::desk::tariff
