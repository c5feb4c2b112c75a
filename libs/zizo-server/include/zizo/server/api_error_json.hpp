#pragma once
// ApiError and its codes as the JSON toolkit reads and writes them, the codes
// by their names as written (not in snake_case). Only for the files that read
// or write an ApiError inside a JSON value: the rest need api_error.hpp alone.

#include "zizo/api/json/traits.hpp"
#include "zizo/server/api_error.hpp"

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

namespace zizo::server {

#define ZIZO_DESCRIBE_ERROR_CODE(code) BOOST_DESCRIBE_ENUM_ENTRY(ErrorCode, code)
BOOST_DESCRIBE_ENUM_BEGIN(ErrorCode)
ZIZO_ERROR_CODES(ZIZO_DESCRIBE_ERROR_CODE)
BOOST_DESCRIBE_ENUM_END(ErrorCode)
#undef ZIZO_DESCRIBE_ERROR_CODE

BOOST_DESCRIBE_STRUCT(ApiError, (), (code, detail))

}  // namespace zizo::server

template <>
inline constexpr bool zizo::api::json::kWordsAsDeclared<zizo::server::ErrorCode> = true;
