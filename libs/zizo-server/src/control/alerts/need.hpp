#pragma once
// The clinic PCs that need attention: silent for a day, an old backup, a
// wrong clock, a full disk, changes piling up, each from what the PC last
// reported.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::control {

struct Need {
  std::string org;
  std::string clinic;
  std::string what;  // one sentence
  bool operator==(const Need&) const = default;
};
BOOST_DESCRIBE_STRUCT(Need, (), (org, clinic, what))

namespace alerts {

// What one PC last reported; a value it never sent raises nothing.
struct PcReport {
  std::string name;
  std::optional<std::int64_t> minutes_silent;
  std::optional<std::int64_t> backup_hours;
  std::optional<std::int64_t> clock_offset_s;
  std::optional<std::int64_t> free_disk_mb;
  std::optional<std::int64_t> backlog;
};

// The sentences of one PC, in the order silent, backup, clock, disk, backlog.
std::vector<std::string> pc_needs(const PcReport& report);

// Every seen PC that is not revoked, in the database's order, or Internal.
std::expected<std::vector<Need>, ApiError> needs(db::Tx& tx);

}  // namespace alerts
}  // namespace zizo::server::control
