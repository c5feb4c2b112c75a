/*
 * Escapes text for the HTML and SQL it is pasted into, and builds lists of SQL pieces from names.
 * The three HTML functions share one pass and differ only in which quotes they escape; the SQL
 * ones rest on doubling the quote that encloses the text. The lists are returned as separate
 * pieces for the caller to join.
 */
#include "zizo/server/text.hpp"

#include <algorithm>

namespace zizo::server {
namespace {

// With a double quote, a"b becomes a""b, which SQL reads back as the one character; the enclosing
// quotes are left to the caller.
std::string doubled(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

enum class Quotes { None, Double, Both };

// One pass, so the ampersand of an entity made here is never escaped again.
std::string html_escaped(std::string_view text, Quotes quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (quotes != Quotes::None && c == '"')
      out += "&quot;";
    else if (quotes == Quotes::Both && c == '\'')
      out += "&#39;";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string escape_html(std::string_view text) { return html_escaped(text, Quotes::None); }

std::string escape_html_quoted(std::string_view text) { return html_escaped(text, Quotes::Double); }

std::string escape_html_attribute(std::string_view text) { return html_escaped(text, Quotes::Both); }

std::string quote_ident(std::string_view name) { return "\"" + doubled(name, '"') + "\""; }

std::string quote_literal(std::string_view text) { return "'" + doubled(text, '\'') + "'"; }

// For an upsert's "do update set": columns of the conflict target are skipped, and the others take
// the proposed row's value, as in "name" = excluded."name". The result is empty when every column
// is in the target.
std::vector<std::string> rest_columns(std::span<const std::string> columns, std::span<const std::string> conflict) {
  std::vector<std::string> out;
  for (const auto& column : columns) {
    if (std::find(conflict.begin(), conflict.end(), column) != conflict.end()) continue;
    auto quoted = quote_ident(column);
    out.push_back(quoted + " = excluded." + quoted);
  }
  return out;
}

std::vector<std::string> rpc_arg_cast(std::span<const RpcParam> params, const api::json::Value& args,
                                      std::string_view placeholder) {
  std::vector<std::string> out;
  for (const auto& p : params) {
    // An argument the caller left out is not passed at all, so the function's own default can
    // apply; one given as null is passed.
    if (!p.name || !args.find(*p.name)) continue;
    // The -> operator keeps the member as JSON, so a JSON null stays one for json parameters.
    // Arrays turn it into an SQL null first, since a scalar cannot be unnested; other types use
    // ->>, which does so itself.
    const std::string member = std::string(placeholder) + "::jsonb -> '" + doubled(*p.name, '\'') + "'";
    std::string value;
    if (p.type == "json" || p.type == "jsonb")
      value = "(" + member + ")::" + p.type;
    else if (p.type.ends_with("[]"))
      value =
          "(select array_agg(e) from jsonb_array_elements_text(nullif(" + member + ", 'null'::jsonb)) e)::" + p.type;
    else
      value = "(" + std::string(placeholder) + "::jsonb ->> '" + doubled(*p.name, '\'') + "')::" + p.type;
    out.push_back(quote_ident(*p.name) + " => " + value);
  }
  return out;
}

}  // namespace zizo::server
