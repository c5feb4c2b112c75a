#pragma once
// The body of a form a browser posts (application/x-www-form-urlencoded), read
// as text members by the same decoder as query strings.

#include "zizo/server/http/message.hpp"
#include "zizo/server/http/query.hpp"

#include <expected>
#include <initializer_list>
#include <string_view>

namespace zizo::server::http {

// The form's members, or the plain-text refusal to answer with: 415 when the
// body is sent as another content type, 400 when a member is not UTF-8 text,
// 422 naming the first of `required` that the form lacks.
std::expected<QueryMap, Response> read_form(const Request& request, std::initializer_list<std::string_view> required);

}  // namespace zizo::server::http
