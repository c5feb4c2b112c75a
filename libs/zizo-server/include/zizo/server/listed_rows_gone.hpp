#pragma once
// The "gone" refusal of a write that named its rows in a list.

#include "zizo/server/api_error.hpp"

#include <cstddef>
#include <string_view>

namespace zizo::server {

// Like rows_gone, but always counted: a list of one that reached none reads
// "Only 0 of 1 ... rows were updated (...)".
ApiError listed_rows_gone(ErrorCode code, std::string_view table, std::size_t updated, std::size_t listed);

}  // namespace zizo::server
