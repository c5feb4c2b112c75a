#pragma once
// What the sign-in calls and the calls on one's own account share.

#include "zizo/server/api_error.hpp"

#include <boost/describe.hpp>

#include <optional>
#include <string>

namespace zizo::server::control {

struct IdRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(IdRow, (), (id))

// A refusal whose code says all there is to say.
inline ApiError plain(ErrorCode code) { return ApiError{code, std::nullopt}; }

}  // namespace zizo::server::control
