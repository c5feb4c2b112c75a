#pragma once
// The clinic's letterhead lines as the registration setup and the slip print
// them.

#include <boost/describe/class.hpp>

#include <optional>
#include <string>

namespace zizo::api::desk::setup {

struct Clinic {
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> letterhead_line2;
};
BOOST_DESCRIBE_STRUCT(Clinic, (), (name, address, phone, email, letterhead_line2))

}  // namespace zizo::api::desk::setup
