#pragma once
// The operator team as the `staff` reply lists it.

#include <boost/describe.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::control {

struct TeamMember {
  std::string id;
  std::string email;
  std::string name;
  std::string role;
  bool active = false;
  bool authenticator = false;
  std::string created_at;  // Lagos time, "YYYY-MM-DD HH24:MI"
  bool operator==(const TeamMember&) const = default;
};
BOOST_DESCRIBE_STRUCT(TeamMember, (), (id, email, name, role, active, authenticator, created_at))

namespace reply {

struct Staff {
  static constexpr std::string_view tag = "staff";
  static constexpr std::string_view json_name = "Staff";
  std::vector<TeamMember> staff;
};
BOOST_DESCRIBE_STRUCT(Staff, (), (staff))

}  // namespace reply
}  // namespace zizo::server::control
