#pragma once
// JSON text read with Boost.JSON, refusing a member name given twice in one
// object, which Boost.JSON would silently take.

#include <boost/json/value.hpp>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::api::rules::detail {

std::expected<boost::json::value, std::string> parse_without_duplicates(std::string_view text);

}  // namespace zizo::api::rules::detail
