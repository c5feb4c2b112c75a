#pragma once
// The body of the `overview` reply: the day's and month's counts over every
// clinic, and what needs attention.

#include "../alerts/need.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <vector>

namespace zizo::server::control {

struct Overview {
  std::int64_t clinics = 0;
  std::int64_t new_this_month = 0;
  std::int64_t tests_today = 0;
  std::int64_t tests_month = 0;
  std::vector<Need> needs;
  bool operator==(const Overview&) const = default;
};
BOOST_DESCRIBE_STRUCT(Overview, (), (clinics, new_this_month, tests_today, tests_month, needs))

}  // namespace zizo::server::control
