/*
 * Reads JSON text in two passes: the first only looks for repeated member names, and the second
 * builds the value. The first pass feeds a handler that keeps a set of names for each open object,
 * stops at the first repeat and holds on to the name for the message. A value is returned only
 * when both passes succeed.
 */
#include "strict_json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <set>
#include <vector>

namespace zizo::api::rules::detail {

namespace {

namespace json = boost::json;
using boost::system::error_code;

// Only watches the member names of each open object.
struct DuplicateWatch {
  // The parser requires these four limits from its handler. The largest size_t means that no
  // length is refused here.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // Innermost object last. A name repeated at another depth lands in a different set, so
  // {"a":{"a":1}} is accepted and {"a":1,"a":2} is not.
  std::vector<std::set<std::string>> open;
  // Collects the name being read, which the parser may deliver in several pieces. It must be empty
  // again before the next name starts.
  std::string key;
  std::string duplicate;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    open.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    open.pop_back();
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_key_part(json::string_view part, std::size_t, error_code&) {
    key.append(part.data(), part.size());
    return true;
  }
  bool on_key(json::string_view part, std::size_t, error_code& ec) {
    key.append(part.data(), part.size());
    bool fresh = open.back().insert(key).second;
    if (!fresh) {
      duplicate = key;
      // A handler that returns false must also set an error code, so the parser can report why it
      // stopped.
      ec = json::error::syntax;
    }
    key.clear();
    return fresh;
  }
  bool on_string_part(json::string_view, std::size_t, error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, error_code&) { return true; }
  bool on_number_part(json::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, error_code&) { return true; }
  bool on_double(double, json::string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }
};

}  // namespace

std::expected<boost::json::value, std::string> parse_without_duplicates(std::string_view text) {
  json::basic_parser<DuplicateWatch> watch(json::parse_options{});
  error_code ec;
  watch.write_some(false, text.data(), text.size(), ec);
  // Looked at before ec, since a repeat sets both and would otherwise read as a plain syntax
  // error.
  if (!watch.handler().duplicate.empty()) return std::unexpected("duplicate field `" + watch.handler().duplicate + "`");
  if (ec) return std::unexpected(ec.message());
  auto value = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) return std::unexpected(ec.message());
  return value;
}

}  // namespace zizo::api::rules::detail
