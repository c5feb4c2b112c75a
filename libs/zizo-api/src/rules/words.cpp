/*
 * Reads typed numbers, finds whole words in text and tells whether a test name is a sensitive one.
 * Number reading checks the shape by hand, then lets from_chars convert, and uses the power of ten
 * from the first step to tell too large from too small. The whole-word searches share one scan and
 * differ in what they take as a word boundary: Unicode letters and numbers in one, ASCII bytes in
 * the other.
 */
#include "zizo/api/rules/words.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "zizo/api/unicode.hpp"
#include "zizo/platform/ascii.hpp"

namespace zizo::api::rules {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool ascii_word_byte(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Checks the shape of a decimal number (digits with an optional point, at
// least one digit in all, then an optional exponent) and gives the power of ten
// of its first significant digit, which tells an overflow from an underflow.
std::optional<long> decimal_order(std::string_view text) {
  // Gives the index just past the run of digits that starts at from, or from itself when there is
  // none.
  auto digits_end = [&](std::size_t from) {
    while (from < text.size() && is_ascii_digit(text[from])) ++from;
    return from;
  };
  std::size_t integer_end = digits_end(0);
  std::string_view integer = text.substr(0, integer_end);
  std::string_view fraction;
  std::size_t at = integer_end;
  if (at < text.size() && text[at] == '.') {
    std::size_t fraction_end = digits_end(at + 1);
    fraction = text.substr(at + 1, fraction_end - at - 1);
    at = fraction_end;
  }
  // "5." and ".5" both pass, but a lone "." has no digit and fails.
  if (integer.empty() && fraction.empty()) return std::nullopt;
  long exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t exponent_end = digits_end(at);
    if (exponent_end == at) return std::nullopt;
    // Held at a million so that a long run of exponent digits cannot overflow the long. That is
    // already far outside the range of a double.
    for (; at < exponent_end; ++at) exponent = std::min(exponent * 10 + (text[at] - '0'), 1'000'000L);
    if (negative) exponent = -exponent;
  }
  if (at != text.size()) return std::nullopt;
  auto integer_start = integer.find_first_not_of('0');
  // Leading zeros are not counted: "0012e2" has two significant digits, so the order is 2 - 1 + 2
  // = 3, which fits 1200.
  if (integer_start != std::string_view::npos) return static_cast<long>(integer.size() - integer_start) - 1 + exponent;
  auto fraction_start = fraction.find_first_not_of('0');
  // For "0.005" the first nonzero digit is at index 2 of the fraction, which gives an order of -3.
  if (fraction_start != std::string_view::npos) return -static_cast<long>(fraction_start) - 1 + exponent;
  return 0;
}

// Matched only as whole words, since names this short can turn up inside longer ones. Must be
// lower case, as the test name is lowered first.
constexpr std::array<std::string_view, 12> kPrivateKeys{"hiv",  "cd4", "hcg", "bhcg",  "b-hcg", "vdrl",
                                                        "tpha", "rpr", "hsv", "hbsag", "hcv",   "hvs"};

// Matched anywhere in the name, so a stem covers several endings: "pregnan" finds both "pregnancy"
// and "pregnant".
constexpr std::array<std::string_view, 16> kPrivatePhrases{
    "retrovir",      "viral load",   "pregnan",   "beta hcg", "syphilis", "chlamydia",
    "gonorr",        "herpes",       "hepatitis", "semen",    "seminal",  "high vaginal swab",
    "urethral swab", "endocervical", "pap smear", "paternity"};

// The first occurrence that `counts` accepts; after one it refuses, the search
// goes on from the character after that occurrence's first character.
template <class Counts>
bool any_occurrence(std::string_view text, std::string_view word, Counts counts) {
  std::size_t from = 0;
  while (from <= text.size()) {
    auto at = text.find(word, from);
    if (at == std::string_view::npos) return false;
    if (counts(at, at + word.size())) return true;
    // Moves on by one character and not by the whole word, so overlapping occurrences are tried
    // too. At the end of the text, which only an empty word can match, the step of 1 ends the
    // loop.
    from = at + (at < text.size() ? unicode::decode_at(text, at).bytes : 1);
  }
  return false;
}

}  // namespace

// Gives nothing for blank, malformed or infinite input. "1e400" is out of range with order 400 and
// gives nothing, while "1e-400" has order -400 and gives zero.
std::optional<double> finite_number(std::string_view typed) {
  auto text = unicode::trim(typed);
  if (text.empty()) return std::nullopt;
  auto body = text;
  // from_chars does not accept a leading plus, so the sign is taken off here and put back at the
  // end. A second sign fails the shape check.
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  for (auto word : {"inf", "infinity", "nan"}) {
    if (ascii::iequals(body, word)) return std::nullopt;
  }
  auto order = decimal_order(body);
  if (!order) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error == std::errc::result_out_of_range) {
    if (*order > 0) return std::nullopt;  // too large for a double
    value = 0;                            // too small: reads as zero
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return text.front() == '-' ? -value : value;
}

bool is_word_char(char32_t c) { return c == U'_' || unicode::is_letter(c) || unicode::is_numeric(c); }

// The characters on both sides of the word must not be word characters, and the ends of the text
// count as boundaries. "scan" is found in "ct-scan" but not in "scanner". Case matters.
bool contains_word(std::string_view text, std::string_view word) {
  return any_occurrence(text, word, [&](std::size_t start, std::size_t end) {
    if (start > 0 && is_word_char(unicode::decode_before(text, start).value)) return false;
    if (end < text.size() && is_word_char(unicode::decode_at(text, end).value)) return false;
    return true;
  });
}

// "Anti-HCV" matches through the key "hcv", because a hyphen is not a word byte, while "hcvx" does
// not match.
bool sensitive_test(std::string_view test_name) {
  auto name = unicode::to_lower(test_name);
  std::string_view text = name;
  for (auto key : kPrivateKeys) {
    bool whole = any_occurrence(text, key, [&](std::size_t start, std::size_t end) {
      if (start > 0 && ascii_word_byte(text[start - 1])) return false;
      if (end < text.size() && ascii_word_byte(text[end])) return false;
      return true;
    });
    if (whole) return true;
  }
  for (auto phrase : kPrivatePhrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace zizo::api::rules
