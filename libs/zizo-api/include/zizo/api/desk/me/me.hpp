#pragma once
// Me: who is signed in at a desk and in which clinic. The wallet desk has a
// smaller record of its own (desk::wallet::Me).

#include <boost/describe/class.hpp>

#include <optional>
#include <string>

namespace zizo::api::desk::me {

struct Me {
  std::string profile_id;  // the token's subject when the user has no profile
  std::optional<std::string> full_name;
  std::optional<std::string> role;
  std::optional<std::string> org_id;
  std::optional<std::string> org_name;
  std::optional<std::string> org_slug;
  bool operator==(const Me&) const = default;
};
BOOST_DESCRIBE_STRUCT(Me, (), (profile_id, full_name, role, org_id, org_name, org_slug))

}  // namespace zizo::api::desk::me
