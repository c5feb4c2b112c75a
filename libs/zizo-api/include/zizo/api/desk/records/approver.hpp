#pragma once
// A member of the clinic who may approve a write-off: offered by the approvers
// read and named by a write-off.

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>

namespace zizo::api::desk::records {

struct Approver {
  static constexpr std::string_view json_name = "Approver";
  std::string id;  // a profile id
  std::string name;
  bool operator==(const Approver&) const = default;
};
BOOST_DESCRIBE_STRUCT(Approver, (), (id, name))

}  // namespace zizo::api::desk::records
