/*
 * Decides whether a typed reply may go to WhatsApp. guard_reply trims the text, then checks in
 * turn for an empty text, its length, a card-like number and a forbidden phrase; the first check
 * that fails gives the sentence returned. card_like_number works on code points, so that the
 * characters beside a run of digits are seen whole and not as UTF-8 bytes.
 */
#include "reply_guard.hpp"

#include "zizo/api/rules/words.hpp"
#include "zizo/api/unicode.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace zizo::server::desk::front {
namespace {

constexpr std::size_t kReplyLimit = 4000;  // characters WhatsApp takes in one text
constexpr std::size_t kCardDigitsMin = 13;
constexpr std::size_t kCardDigitsMax = 19;

// guard_reply returns views of these sentences, so they must outlive the call, as constants do.
constexpr std::string_view kEmpty = "Type a reply first.";
constexpr std::string_view kTooLong = "That reply is too long for WhatsApp.";
constexpr std::string_view kCard = "That looks like a card number. Card details must never go on WhatsApp.";
constexpr std::string_view kIdentity =
    "Do not ask for ID numbers, BVN, NIN, card details or photos of an ID on WhatsApp. Ask the person to bring them "
    "to the front desk.";

// Kept in lower case, since they are looked for in the lowered reply; an entry with a capital
// would never match.
constexpr std::array<std::string_view, 20> kPhrases{
    "nin",
    "bvn",
    "national identity",
    "national identity number",
    "national identification",
    "national identification number",
    "card number",
    "card details",
    "card pin",
    "cvv",
    "atm pin",
    "id card",
    "identity card",
    "passport number",
    "passport photo",
    "passport page",
    "driver's license",
    "driver's licence",
    "drivers license",
    "drivers licence",
};

struct Run {
  std::size_t start;
  std::size_t end;  // exclusive
};

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    auto cp = api::unicode::decode_at(text, at);
    out.push_back(cp.value);
    at += cp.bytes;
  }
  return out;
}

bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

bool card_like_number(std::string_view text) {
  auto chars = code_points(text);
  std::vector<Run> runs;
  for (std::size_t at = 0; at < chars.size();) {
    if (!ascii_digit(chars[at])) {
      ++at;
      continue;
    }
    std::size_t start = at;
    while (at < chars.size() && ascii_digit(chars[at])) ++at;
    runs.push_back({start, at});
  }
  auto word_at = [&](std::size_t at) { return at < chars.size() && api::rules::is_word_char(chars[at]); };

  for (std::size_t first = 0; first < runs.size(); ++first) {
    // A run with a word character right before it, as in "A4111", cannot begin a number.
    if (runs[first].start > 0 && word_at(runs[first].start - 1)) continue;
    std::size_t total = 0;
    // Adds the neighbouring runs to the first: "4111 1111 1111 1111" counts 4, 8, 12, then 16 and
    // matches. Two spaces between runs, or any other character, break the chain.
    for (std::size_t next = first; next < runs.size(); ++next) {
      if (next > first) {
        const auto& previous = runs[next - 1];
        bool joined =
            runs[next].start == previous.end + 1 && (chars[previous.end] == U' ' || chars[previous.end] == U'-');
        if (!joined) break;
      }
      total += runs[next].end - runs[next].start;
      // The total only grows, so past 19 this start is given up. Thirteen digits, a space and
      // seven more still match, at 13, before the total reaches 20.
      if (total > kCardDigitsMax) break;
      if (total >= kCardDigitsMin && !word_at(runs[next].end)) return true;
    }
  }
  return false;
}

std::expected<std::string, std::string_view> guard_reply(std::string_view text) {
  auto trimmed = api::unicode::trim(text);
  if (trimmed.empty()) return std::unexpected(kEmpty);
  // Counted in characters after the trim, not in bytes; exactly 4000 still passes.
  if (api::unicode::char_count(trimmed) > kReplyLimit) return std::unexpected(kTooLong);
  if (card_like_number(trimmed)) return std::unexpected(kCard);
  auto lower = api::unicode::to_lower(trimmed);
  for (auto phrase : kPhrases)
    if (api::rules::contains_word(lower, phrase)) return std::unexpected(kIdentity);
  // The reply keeps its own letter case; the lowered copy served only the search.
  return std::string(trimmed);
}

}  // namespace zizo::server::desk::front
