#pragma once
// Small text helpers: HTML escaping, the SQL identifier quoting, and the two SQL
// fragments of the table and function gateway. The SQL renderers embed only
// quoted identifiers; values always travel as statement parameters.

#include "zizo/api/json/value.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server {

// "&", "<" and ">" only: safe in element content, not in attribute values.
std::string escape_html(std::string_view text);

// Also the double quote ("&quot;"), not the apostrophe: safe in element
// content and in attribute values quoted with double quotes.
std::string escape_html_quoted(std::string_view text);

// Also the double quote ("&quot;") and the apostrophe ("&#39;"): safe in
// element content and in quoted attribute values.
std::string escape_html_attribute(std::string_view text);

// The name with double quotes doubled, in double quotes: the one identifier
// quoting of the system (table, column, savepoint and database names).
std::string quote_ident(std::string_view name);

// The text with single quotes doubled, in single quotes: a string literal under
// standard_conforming_strings, where a backslash is an ordinary character.
std::string quote_literal(std::string_view text);

// `"col" = excluded."col"` for every column outside the conflict target.
std::vector<std::string> rest_columns(std::span<const std::string> columns, std::span<const std::string> conflict);

struct RpcParam {
  std::string type;                 // the declared type name, e.g. "int8", "jsonb", "text[]"
  std::optional<std::string> name;  // unnamed parameters cannot be passed by name
};

// `"name" => <expression over the JSON parameter>` for every named parameter
// that the argument object holds, in declaration order.
std::vector<std::string> rpc_arg_cast(std::span<const RpcParam> params, const api::json::Value& args,
                                      std::string_view placeholder);

}  // namespace zizo::server
