/*
 * Parses media types and multipart form bodies, and picks the file out of a form. The small
 * readers at the top share a cursor, `at`, which each moves past what it has read; media types and
 * part headers are both built on them. A caller first gets the boundary from form_boundary and
 * then hands it with the body to read_form_file, which walks the body from delimiter to delimiter.
 */
#include "zizo/server/storage/multipart.hpp"

#include "zizo/platform/ascii.hpp"

#include <cctype>
#include <vector>

namespace zizo::server::storage {
namespace {

// A header section longer than this is no form of ours.
constexpr std::size_t kHeaderLimit = 16 * 1024;
// The longest boundary the multipart standard allows.
constexpr std::size_t kBoundaryLimit = 70;

// The cast matters: isalnum is undefined for a negative char, which a byte of 0x80 or above can
// be.
bool is_token_char(char c) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return std::isalnum(static_cast<unsigned char>(c)) || kMarks.find(c) != std::string_view::npos;
}

void skip_spaces(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

// None when no token character stands at `at`, which then has not moved.
std::optional<std::string_view> token(std::string_view text, std::size_t& at) {
  const auto start = at;
  while (at < text.size() && is_token_char(text[at])) ++at;
  if (at == start) return std::nullopt;
  return text.substr(start, at - start);
}

// Expects `at` on the opening quote and leaves it after the closing one. A backslash makes the
// next character literal, so "a\"b" reads as a"b. Text that ends before the closing quote gives
// none.
std::optional<std::string> quoted(std::string_view text, std::size_t& at) {
  std::string out;
  for (++at; at < text.size(); ++at) {
    if (text[at] == '"') {
      ++at;
      return out;
    }
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    out.push_back(text[at]);
  }
  return std::nullopt;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Parameter {
  std::string name;  // lower case
  std::string value;
};

// `*( OWS ";" OWS name "=" ( token / quoted-string ) )` from `at` to the end;
// empty pieces between semicolons are let pass.
std::optional<std::vector<Parameter>> parameters(std::string_view text, std::size_t at) {
  std::vector<Parameter> out;
  while (true) {
    skip_spaces(text, at);
    if (at == text.size()) return out;
    if (text[at] != ';') return std::nullopt;
    ++at;
    skip_spaces(text, at);
    if (at == text.size() || text[at] == ';') continue;
    auto name = token(text, at);
    // No spaces are let pass around the equals sign: "a =b" fails the whole list.
    if (!name || at == text.size() || text[at] != '=') return std::nullopt;
    ++at;
    std::optional<std::string> value;
    if (at < text.size() && text[at] == '"') {
      value = quoted(text, at);
    } else if (auto bare = token(text, at)) {
      value = std::string(*bare);
    }
    if (!value) return std::nullopt;
    out.push_back({lower(*name), std::move(*value)});
  }
}

// The first of several parameters with one name wins. The pointer is into `params` and lasts no
// longer than it.
const Parameter* find(const std::vector<Parameter>& params, std::string_view name) {
  for (const auto& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

struct MediaType {
  std::string essence;        // "type/subtype", lower case
  std::size_t params_at = 0;  // where the parameters start in the text
  std::vector<Parameter> params;
};

std::optional<MediaType> media_type(std::string_view text) {
  std::size_t at = 0;
  skip_spaces(text, at);
  auto type = token(text, at);
  if (!type || at == text.size() || text[at] != '/') return std::nullopt;
  ++at;
  auto subtype = token(text, at);
  if (!subtype) return std::nullopt;
  // `at` now stands just after the subtype; normalized_media_type needs the place to keep the
  // parameters as they were sent.
  MediaType out{lower(*type) + "/" + lower(*subtype), at, {}};
  auto params = parameters(text, at);
  if (!params) return std::nullopt;
  out.params = std::move(*params);
  return out;
}

struct PartHead {
  bool is_file = false;
  std::optional<std::string> content_type;
};

// The header lines of one part, each "name: value", up to the empty line.
std::optional<PartHead> part_head(std::string_view head) {
  PartHead out;
  bool disposition = false;
  std::optional<std::string> field_name;
  bool has_filename = false;
  std::size_t at = 0;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    auto line = head.substr(at, end - at);
    // After the last line this lies beyond the end of `head`, which ends the loop.
    at = end + 2;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto name = line.substr(0, colon);
    auto value = line.substr(colon + 1);
    if (ascii::iequals(name, "content-disposition")) {
      std::size_t v = 0;
      skip_spaces(value, v);
      // The disposition's own word must be there but is not compared with "form-data".
      if (!token(value, v)) return std::nullopt;
      auto params = parameters(value, v);
      if (!params) return std::nullopt;
      disposition = true;
      if (const auto* n = find(*params, "name")) field_name = n->value;
      has_filename = find(*params, "filename") || find(*params, "filename*");
    } else if (ascii::iequals(name, "content-type")) {
      // A type that does not parse fails the part, and with it the whole form.
      auto normalized = normalized_media_type(value);
      if (!normalized) return std::nullopt;
      out.content_type = std::move(*normalized);
    }
  }
  // A part is a plain field only if it has a disposition with a name that is not empty and no
  // filename; every other part counts as a file.
  out.is_file = has_filename || !field_name || field_name->empty() || !disposition;
  return out;
}

}  // namespace

// Lowers the type and subtype but leaves the parameters alone, since their values may depend on
// case: " Image/PNG; Q=A " becomes "image/png; Q=A".
std::optional<std::string> normalized_media_type(std::string_view text) {
  auto parsed = media_type(text);
  if (!parsed) return std::nullopt;
  auto rest = text.substr(parsed->params_at);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  return parsed->essence + std::string(rest);
}

// The type without its parameters, for comparing: "Image/PNG; q=1" gives "image/png". Text that
// does not parse comes back whole in lower case, so the caller has something to compare or show.
std::string media_essence(std::string_view text) {
  auto parsed = media_type(text);
  return parsed ? parsed->essence : lower(text);
}

// Three outcomes: a missing header, one that is not visible text or another media type gives the
// default value; a header that does not parse, or form data whose boundary is missing, empty or
// too long, gives Invalid; the rest gives Multipart with the boundary.
FormBoundary form_boundary(std::optional<std::string_view> content_type) {
  if (!content_type || !ascii::visible(*content_type)) return {};
  auto parsed = media_type(*content_type);
  if (!parsed) return {FormBoundary::Invalid, {}};
  if (parsed->essence != "multipart/form-data") return {};
  const auto* boundary = find(parsed->params, "boundary");
  if (!boundary || boundary->value.empty() || boundary->value.size() > kBoundaryLimit)
    return {FormBoundary::Invalid, {}};
  return {FormBoundary::Multipart, boundary->value};
}

std::expected<FormFile, FormFault> read_form_file(std::string_view body, std::string_view boundary, std::size_t limit) {
  const std::string delimiter = "--" + std::string(boundary);
  // The line break before a delimiter belongs to the delimiter, so it is not counted in the part's
  // content.
  const std::string next_delimiter = "\r\n" + delimiter;
  // The first delimiter opens the body or follows the preamble's line break.
  std::size_t at;
  if (body.starts_with(delimiter)) {
    at = delimiter.size();
  } else {
    auto found = body.find(next_delimiter);
    if (found == std::string_view::npos) return std::unexpected(FormFault::Malformed);
    at = found + next_delimiter.size();
  }
  std::optional<FormFile> file;
  // Kept across parts: a file part without a type takes the one an earlier file part gave.
  std::optional<std::string> content_type;
  while (true) {
    // At the top of each round `at` stands just after a delimiter. Whatever follows the closing
    // one is ignored.
    if (body.substr(at).starts_with("--")) break;  // the close delimiter
    skip_spaces(body, at);                         // transport padding
    if (!body.substr(at).starts_with("\r\n")) return std::unexpected(FormFault::Malformed);
    at += 2;
    // Starts at the line break that ended the delimiter line, so that a part without headers is
    // found too. With boundary "b" and body "--b\r\n\r\nhi\r\n--b--", `at` is 5 and the match is
    // at 3: the head is empty and the content starts at 7.
    auto head_end = body.find("\r\n\r\n", at == 0 ? 0 : at - 2);
    if (head_end == std::string_view::npos || head_end + 2 < at || head_end - (at - 2) > kHeaderLimit)
      return std::unexpected(FormFault::Malformed);
    auto head = head_end + 2 <= at ? std::string_view() : body.substr(at, head_end - at);
    auto parsed = part_head(head);
    if (!parsed) return std::unexpected(FormFault::Malformed);
    const auto content_at = head_end + 4;
    auto content_end = body.find(next_delimiter, content_at);
    if (content_end == std::string_view::npos) return std::unexpected(FormFault::Malformed);
    if (parsed->is_file) {
      if (parsed->content_type) content_type = parsed->content_type;
      const auto size = content_end - content_at;
      // A file of exactly `limit` bytes passes. A larger one is only marked, without its bytes,
      // and reading goes on, so a fault further on is still reported; with several files the last
      // one counts.
      file = size > limit ? FormFile{content_type, {}, true}
                          : FormFile{content_type, body.substr(content_at, size), false};
    }
    at = content_end + next_delimiter.size();
  }
  if (!file) return std::unexpected(FormFault::NoFile);
  return std::move(*file);
}

}  // namespace zizo::server::storage
