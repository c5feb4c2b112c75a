#pragma once
// Support-access requests as the `help` reply lists them, and the session an
// operator opens on one.

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::control {

struct HelpRow {
  std::string id;
  std::string org;
  std::string clinic;
  std::string staff_name;
  std::string reason;
  std::string asked_at;  // Lagos time, "YYYY-MM-DD HH24:MI"
  std::string state;     // the HelpState word
  std::optional<std::string> end_reason;
  bool mine = false;  // the calling operator asked
  bool operator==(const HelpRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(HelpRow, (), (id, org, clinic, staff_name, reason, asked_at, state, end_reason, mine))

struct HelpSession {
  std::string token;
  std::int64_t expires_at = 0;  // seconds since 1970, the token's exp
  bool operator==(const HelpSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(HelpSession, (), (token, expires_at))

namespace reply {

struct Help {
  static constexpr std::string_view tag = "help";
  static constexpr std::string_view json_name = "Help";
  std::vector<HelpRow> sessions;
};
BOOST_DESCRIBE_STRUCT(Help, (), (sessions))

struct HelpOpen {
  static constexpr std::string_view tag = "help_open";
  static constexpr std::string_view json_name = "HelpOpen";
  HelpSession open;
};
BOOST_DESCRIBE_STRUCT(HelpOpen, (), (open))

}  // namespace reply
}  // namespace zizo::server::control
