/*
 * Splits a query or form body into decoded names and values, as a list that keeps order and
 * duplicates or as a map where the last duplicate wins.
 */
#include "zizo/server/http/query.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/api/unicode.hpp"

namespace zizo::server::http {

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" gives 4 * 16 + 1 = 65, "A". An escape cut short or without two hex digits stays as
    // written.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = api::hex_digit(text[i + 1]), lo = api::hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> query_members(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> members;
  while (!query.empty()) {
    // Splitting comes before decoding, so "%26" and "%3D" stay inside their member. "a=b=c" has
    // the value "b=c", and a bare "a" an empty one.
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    members.emplace_back(percent_decode(piece.substr(0, eq), true),
                         eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1), true));
  }
  return members;
}

std::expected<QueryMap, std::string> query_map(std::string_view query) {
  QueryMap members;
  for (auto& [name, value] : query_members(query)) {
    // Tested after decoding, because escapes can spell bytes that are not UTF-8.
    if (!api::unicode::valid_utf8(name) || !api::unicode::valid_utf8(value))
      return std::unexpected(std::string("a member is not UTF-8 text"));
    members.insert_or_assign(std::move(name), std::move(value));
  }
  return members;
}

}  // namespace zizo::server::http
