/*
 * Cleans up names as typed and joins name parts into one line. tidy_name reduces white space to
 * single spaces, then changes capitals only where the typing shows no deliberate use of them. The
 * joining functions leave spelling alone and differ in which parts they skip.
 */
#include "zizo/api/rules/names.hpp"

#include <vector>

#include "zizo/api/unicode.hpp"

namespace zizo::api::rules {

namespace {

// Characters after which a lower-case word takes a capital: "Mary-Jane",
// "O'Neil", "Dr.", "O’Neil".
bool capital_follows(char32_t c) { return c == U'-' || c == U'\'' || c == U'.' || c == U'\u2019'; }

// Raises the first character and those after a joining mark, and copies the rest unchanged.
// tidy_name passes only lower-case words, so capitals inside a word such as "McDonald" never reach
// this.
std::string capitalised(std::string_view word) {
  std::string out;
  bool capital_next = true;
  for (std::size_t at = 0; at < word.size();) {
    auto cp = unicode::decode_at(word, at);
    auto piece = word.substr(at, cp.bytes);
    if (capital_next && !unicode::is_white_space(cp.value)) {
      out += unicode::to_upper(piece);
    } else {
      out += piece;
    }
    capital_next = capital_follows(cp.value);
    at += cp.bytes;
  }
  return out;
}

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string tidy_name(std::string_view typed) {
  std::string text = joined(unicode::split_white_space(typed));
  auto lower = unicode::to_lower(text);
  // Text wholly in capitals is taken as lower case, so "MARY O'NEIL" becomes "Mary O'Neil". In
  // mixed text capitals are kept: "MARY jane" becomes "MARY Jane". The second test leaves text
  // without cased letters as it is.
  if (unicode::to_upper(text) == text && lower != text) text = std::move(lower);

  std::string out;
  std::string_view rest = text;
  while (true) {
    // With no space left, find returns npos and substr takes the remainder, so the last word is
    // handled before the loop ends. Empty text passes through once and stays empty.
    auto space = rest.find(' ');
    auto word = rest.substr(0, space);
    if (!out.empty()) out += ' ';
    out += unicode::to_lower(word) == word ? capitalised(word) : std::string(word);
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return out;
}

// A stored name of nothing but white space counts as absent.
std::optional<std::string> tidy_name_or_none(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto tidied = tidy_name(*stored);
  if (tidied.empty()) return std::nullopt;
  return tidied;
}

// Leaves out absent parts only and uses the others as stored, without tidying. The views point
// into the arguments, so they are joined before returning.
std::string full_name_text(const std::optional<std::string>& title, const std::optional<std::string>& first_name,
                           const std::optional<std::string>& middle_name, const std::optional<std::string>& surname) {
  std::vector<std::string_view> parts;
  for (const auto* part : {&title, &first_name, &middle_name, &surname}) {
    if (*part) parts.push_back(**part);
  }
  return joined(parts);
}

// Here an empty string marks a part to skip, which avoids doubled spaces.
std::string join_name_parts(std::string_view first, std::string_view second, std::string_view third,
                            std::string_view fourth) {
  std::vector<std::string_view> parts;
  for (auto part : {first, second, third, fourth}) {
    if (!part.empty()) parts.push_back(part);
  }
  return joined(parts);
}

}  // namespace zizo::api::rules
