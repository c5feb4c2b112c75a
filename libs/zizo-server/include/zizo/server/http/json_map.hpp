#pragma once
// Generic JSON maps as the server writes them (error bodies, token claims):
// compact, object members in ascending byte order at every depth, with the
// number and string texts of the project's JSON writer. Token claims arrive as
// Boost.JSON values (the token reader parses with it); this is the one place
// they become text.

#include <boost/json/value.hpp>

#include <string>

namespace zizo::server::http {

std::string write_sorted(const boost::json::value& value);

}  // namespace zizo::server::http
