#pragma once
// The members of a generic JSON body as the authentication routes read them (a
// member named twice counts with its last value, as the database's jsonb keeps
// it), and of a query string.

#include "zizo/api/json/value.hpp"
#include "zizo/server/http/query.hpp"

#include <optional>
#include <string_view>

namespace zizo::server::auth {

// The member when the body is an object and the member a JSON value.
const api::json::Value* member(const api::json::Value& body, std::string_view name);

// A text counts only when it is a non-empty JSON string.
std::optional<std::string_view> text_member(const api::json::Value& body, std::string_view name);

// The member when it is a JSON object.
const api::json::Value* object_member(const api::json::Value& body, std::string_view name);

// Sets (or replaces) the member when `value` is an object; any other value is
// left as it is.
void set_json_member(api::json::Value& value, std::string_view name, api::json::Value member);

// A member of the query string, empty text included.
std::optional<std::string_view> query_member(const http::QueryMap& query, std::string_view name);

}  // namespace zizo::server::auth
