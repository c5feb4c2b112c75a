#pragma once
// Referring doctors and facilities as the registration setup lists them and
// the desk's quick entry answers them.

#include <boost/describe/class.hpp>

#include <optional>
#include <string>

namespace zizo::api::desk::referrers {

struct Doctor {
  std::string id;
  std::string name;
  std::optional<std::string> facility_id;
  std::optional<std::string> facility_name;
};
BOOST_DESCRIBE_STRUCT(Doctor, (), (id, name, facility_id, facility_name))

struct Facility {
  std::string id;
  std::string name;
  std::optional<std::string> address;
};
BOOST_DESCRIBE_STRUCT(Facility, (), (id, name, address))

}  // namespace zizo::api::desk::referrers
