#pragma once
// Lists bound as one array parameter, so that a read of many visits or
// clinics is one statement.

#include "zizo/server/db/param.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace zizo::server::desk::portal {

// bigint[]
db::Param int8_array(std::span<const std::int64_t> values);

// uuid[]; each element is quoted, so a text that is no UUID fails the
// statement rather than changing the array.
db::Param uuid_array(std::span<const std::string> values);

}  // namespace zizo::server::desk::portal
