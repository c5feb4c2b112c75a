#pragma once
// Percent-decoding of path segments and query strings, and a query string
// read as a map of text members.

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::http {

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is. In a
// form-encoded query "+" also stands for a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// The members of a form-encoded query as sent, in order, repeats kept: names
// and values decoded ("+" a space), a name without "=" with the empty value,
// empty pieces skipped. Not checked for UTF-8.
std::vector<std::pair<std::string, std::string>> query_members(std::string_view query);

using QueryMap = std::map<std::string, std::string, std::less<>>;

// The members of a form-encoded query ("a=1&b=x+y"): a name without "=" has the
// empty value, empty pieces are skipped, and a name given twice keeps its last
// value. A name or value that does not decode to UTF-8 is refused with the
// reason.
std::expected<QueryMap, std::string> query_map(std::string_view query);

}  // namespace zizo::server::http
