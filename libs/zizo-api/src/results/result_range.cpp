// Reading result values and reference ranges as people type them.

#include <charconv>
#include <limits>
#include <map>

#include "zizo/api/results/result_words.hpp"
#include "zizo/api/rules/words.hpp"
#include "zizo/api/unicode.hpp"

namespace zizo::api::results {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so callers that need at least one character check for that themselves.
bool all_of(std::string_view text, bool (*pred)(char)) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

// -?[0-9]+(\.[0-9]+)?
std::optional<double> plain_number(std::string_view text) {
  // Digits are required on both sides of a point, so "5." and ".5" are refused, as are "+5" and
  // "1e3". The shape is checked by hand first because from_chars alone is more lenient.
  std::string_view rest = text;
  bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  std::size_t point = rest.find('.');
  std::string_view whole = rest.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  if (whole.empty() || !all_of(whole, is_digit)) return std::nullopt;
  if (point != std::string_view::npos && (fraction.empty() || !all_of(fraction, is_digit))) return std::nullopt;

  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error == std::errc::result_out_of_range) {
    // Too many digits for a double: the nearest the type holds.
    bool nonzero_whole = whole.find_first_not_of('0') != std::string_view::npos;
    // from_chars leaves the value untouched when it is out of range, so it is set here. A whole
    // part with a non-zero digit can only have been too large; otherwise the number was too close
    // to zero. Infinity still compares correctly against limits.
    value = nonzero_whole ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Steps by whole code points, so multi-byte white space is removed in one piece. The result is a
// view into the caller's text and lives no longer than that text.
std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    auto c = unicode::decode_at(text, 0);
    if (!unicode::is_white_space(c.value)) break;
    text.remove_prefix(c.bytes);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    auto c = unicode::decode_before(text, text.size());
    if (!unicode::is_white_space(c.value)) break;
    text.remove_suffix(c.bytes);
  }
  return text;
}

std::string_view skip_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

bool digit_or_point(char c) { return is_digit(c) || c == '.'; }

// -? [0-9.]+ ( " "* ":" " "* [0-9]+ )?
bool number_shaped(std::string_view text) {
  // This is a looser filter than result_number: "1.2.3" passes here and is refused there. It does
  // keep units and words out, and lets a titre such as "1:80" stand as one side of a range.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  std::size_t run = 0;
  while (run < text.size() && digit_or_point(text[run])) ++run;
  if (run == 0) return false;
  std::string_view rest = skip_spaces(text.substr(run));
  // The run has to reach the end, so trailing spaces fail here; range_from_text trims both sides
  // before asking.
  if (rest.empty()) return run == text.size();
  if (rest.front() != ':') return false;
  rest = skip_spaces(rest.substr(1));
  return !rest.empty() && all_of(rest, is_digit);
}

// Compared with the whole lower-cased range text, so entries must be in lower case and a phrase
// that merely contains one of them does not match.
constexpr std::string_view kNormalWords[] = {"negative", "nil",    "normal",    "non-reactive", "nonreactive",
                                             "not seen", "absent", "none seen", "clear",        "trace"};

// An empty side is open: result_flag skips the comparison for it.
ReferenceRange bounds(std::optional<double> low, std::optional<double> high) {
  return {ReferenceRange::Kind::Bounds, low, high};
}

// After "<" or ">": white space, an optional "=", white space, a value.
std::optional<double> one_sided(std::string_view rest) {
  // The equals sign is only skipped, so "<5" and "<= 5" both give the bound 5.
  rest = trim_start(rest);
  if (!rest.empty() && rest.front() == '=') rest = trim_start(rest.substr(1));
  return result_number(rest);
}

// Byte length of a range separator starting at `at`: "-", an en or em dash, or "to" in any case.
std::size_t separator_at(std::string_view text, std::size_t at) {
  // The position must lie inside the text, since front() needs a character. Both dashes take three
  // bytes in UTF-8, hence the 3.
  std::string_view rest = text.substr(at);
  if (rest.front() == '-') return 1;
  if (rest.starts_with("\u2013") || rest.starts_with("\u2014")) return 3;
  if (rest.size() >= 2 && (rest[0] == 't' || rest[0] == 'T') && (rest[1] == 'o' || rest[1] == 'O')) return 2;
  return 0;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a ":" of the text follows a sex label that stands as a word of its own.
bool names_a_sex(std::string_view text) {
  // Walks back from each colon over ASCII letters to find the word in front of it. "Adult male:
  // 13-17" names a sex, while the colon of a titre such as "1:80" has no letters before it and
  // does not.
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    std::string_view before = trim_end(text.substr(0, colon));
    std::size_t start = before.size();
    while (start > 0 && is_ascii_letter(before[start - 1])) --start;
    // When the letters are only the tail of a longer word, for example after an accented letter,
    // they are no label and the next colon is tried.
    if (start > 0 && rules::is_word_char(unicode::decode_before(before, start).value)) continue;
    if (sex_from_label(before.substr(start))) return true;
  }
  return false;
}

}  // namespace

// A titre counts as its second number, so "1:80" and "1 : 80" both give 80. Text like "12" also
// starts with 1 but has no colon next, so it is read as a plain number. Anything else, including
// an empty text, gives no value.
std::optional<double> result_number(std::string_view text) {
  text = unicode::trim(text);
  if (text.starts_with('1')) {
    std::string_view rest = skip_spaces(text.substr(1));
    if (rest.starts_with(':')) {
      rest = skip_spaces(rest.substr(1));
      if (all_of(rest, digit_or_point)) {
        if (auto titre = plain_number(rest)) return titre;
      }
    }
  }
  return plain_number(text);
}

// Tries the normal words, then one-sided limits, then a pair of numbers. Text that fits none of
// them gives a default ReferenceRange, which result_flag can draw no flag from.
ReferenceRange range_from_text(std::string_view text) {
  text = unicode::trim(text);
  if (text.empty()) return {};
  std::string lower = unicode::to_lower(text);
  for (auto word : kNormalWords) {
    if (lower == word) return {ReferenceRange::Kind::Words, std::nullopt, std::nullopt};
  }
  if (text.front() == '<') {
    if (auto high = one_sided(text.substr(1))) return bounds(std::nullopt, high);
    return {};
  }
  if (text.front() == '>') {
    if (auto low = one_sided(text.substr(1))) return bounds(low, std::nullopt);
    return {};
  }
  // The first separator may be a minus sign, so each one is tried until both sides read as
  // numbers. In "-5-10" the dash at 0 has nothing before it and is passed over; the dash at 2
  // gives -5 to 10. "1:20-1:80" becomes 20 to 80.
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::size_t length = separator_at(text, at);
    if (length == 0) continue;
    std::string_view before = trim_end(text.substr(0, at));
    std::string_view after = trim_start(text.substr(at + length));
    if (!number_shaped(before) || !number_shaped(after)) continue;
    auto low = result_number(before);
    auto high = result_number(after);
    if (low && high) return bounds(low, high);
  }
  return {};
}

// Accepts only the full word or its single letter, because the label comes from range text where
// other words also stand before a colon. sex_from_text looks at the first letter alone.
std::optional<Sex> sex_from_label(std::string_view label) {
  std::string lower = unicode::to_lower(unicode::trim(label));
  if (lower == "male" || lower == "m") return Sex::Male;
  if (lower == "female" || lower == "f") return Sex::Female;
  return std::nullopt;
}

Sex sex_from_text(std::optional<std::string_view> text) {
  if (!text) return Sex::Unknown;
  std::string lower = unicode::to_lower(unicode::trim(*text));
  if (lower.starts_with('m')) return Sex::Male;
  if (lower.starts_with('f')) return Sex::Female;
  return Sex::Unknown;
}

// Picks the part meant for this patient: "M: 13-17; F: 12-15" gives 12 to 15 for Sex::Female. Once
// the text names a sex, a patient with no matching part gets a default range instead of somebody
// else's limits. Sex::Unknown never matches, as sex_from_label yields just the two labels.
ReferenceRange patient_range(std::string_view range_text, Sex sex) {
  if (!names_a_sex(range_text)) return range_from_text(range_text);
  std::map<Sex, ReferenceRange> by_sex;
  std::size_t start = 0;
  // The last piece sets stop to the text size and start one past it, which ends the loop. Start
  // may equal the size after a trailing separator; that piece is empty and is skipped.
  while (start <= range_text.size()) {
    std::size_t stop = range_text.find_first_of(";/", start);
    if (stop == std::string_view::npos) stop = range_text.size();
    std::string_view piece = unicode::trim(range_text.substr(start, stop - start));
    start = stop + 1;
    std::size_t colon = piece.find(':');
    if (piece.empty() || colon == std::string_view::npos) continue;
    if (auto label = sex_from_label(piece.substr(0, colon))) {
      // A label that occurs twice keeps its last range.
      by_sex[*label] = range_from_text(piece.substr(colon + 1));
    }
  }
  auto found = by_sex.find(sex);
  return found == by_sex.end() ? ReferenceRange{} : found->second;
}

}  // namespace zizo::api::results
