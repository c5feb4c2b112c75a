#pragma once
// The reply body of a table request: the statement's JSON array as it came,
// or, when the client asked for one object (Accept: application/vnd.pgrst.object),
// that one row alone, written compactly with its keys sorted at every depth.

#include "zizo/server/http_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace zizo::server::rest {

// 406 "PGRST116" when an object is wanted and `rows` is not 1.
std::expected<std::string, HttpError> single_object_body(std::optional<std::string> json, std::int64_t rows,
                                                         bool want_object);

}  // namespace zizo::server::rest
