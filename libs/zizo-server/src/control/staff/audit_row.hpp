#pragma once
// Control audit rows read back, newest first: the audit view's pages and a
// clinic page's history.

#include "zizo/api/json/raw.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::control {

struct AuditRow {
  std::int64_t id = 0;
  std::string at;  // Lagos time text
  std::string staff;
  std::string action;
  std::optional<std::string> org;
  std::optional<std::string> clinic;  // none once the clinic is deleted
  std::optional<std::string> target;
  api::json::RawJson before;  // as stored
  api::json::RawJson after;
  std::optional<std::string> reason;
  std::optional<std::string> ip;
  bool operator==(const AuditRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(AuditRow, (), (id, at, staff, action, org, clinic, target, before, after, reason, ip))

namespace staff {

// What narrows a read; a missing or empty text drops its condition. The
// address part and the action start keep their LIKE wildcards.
struct AuditFilter {
  std::optional<std::string> org;      // a clinic id; a text that is no uuid fails the read
  std::optional<std::string> staff;    // part of the operator's address, any case
  std::optional<std::string> action;   // the start of the action word, case counting
  std::optional<std::int64_t> before;  // only smaller ids
};

// At most `limit` rows with the highest ids, or Internal.
std::expected<std::vector<AuditRow>, ApiError> audit_rows(db::Tx& tx, const AuditFilter& filter, std::int64_t limit);

}  // namespace staff
}  // namespace zizo::server::control
