#pragma once
// The signed-in operator of one control call, as the session check found them.

#include "zizo/api/control/call.hpp"

#include <optional>
#include <string>

namespace zizo::server::control {

struct ControlCaller {
  std::string staff_id;
  std::string email;
  std::string name;
  api::control::ControlRole role = api::control::ControlRole::Finance;
  std::string session_token;                  // as this request sent it
  std::optional<std::string> client_address;  // this request's, not the sign-in's
};

}  // namespace zizo::server::control
