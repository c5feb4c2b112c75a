#pragma once
// HelpNow: the clinic's current support-access request as the desks' help bar
// shows it, with what the reader may do about it. There is one only while the
// request waits for an answer or support is allowed in.

#include "zizo/api/rules/mappings.hpp"

#include <boost/describe/class.hpp>

#include <string>

namespace zizo::api::desk::help {

struct HelpNow {
  std::string id;          // the request's UUID, lower case with hyphens
  std::string staff_name;  // who asked
  std::string reason;
  rules::HelpState state = rules::HelpState::Asked;  // asked, viewing or changing
  bool viewer_is_support = false;                    // the reader is the clinic's support member
  bool viewer_is_admin = false;
  bool operator==(const HelpNow&) const = default;
};
BOOST_DESCRIBE_STRUCT(HelpNow, (), (id, staff_name, reason, state, viewer_is_support, viewer_is_admin))

}  // namespace zizo::api::desk::help
