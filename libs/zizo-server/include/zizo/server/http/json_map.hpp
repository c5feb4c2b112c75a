#pragma once
// Generic JSON maps as the server writes them (error bodies, token claims):
// compact, object members in ascending byte order at every depth, numbers as
// integers or the shortest round-trip decimal, strings escaping only '"', '\'
// and control characters. The one place such text is made, so it can move onto
// the project's JSON toolkit as a whole.

#include <boost/json/value.hpp>

#include <string>

namespace zizo::server::http {

std::string write_sorted(const boost::json::value& value);

// Appends `text` as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);

}  // namespace zizo::server::http
