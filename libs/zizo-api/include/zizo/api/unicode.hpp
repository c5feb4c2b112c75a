#pragma once
// The few Unicode facts the shared rules need, so that the server and the
// browser interface trim, case-map and classify text the same way. Text is
// UTF-8; a byte that does not start a valid sequence reads as U+FFFD of one byte.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::unicode {

struct CodePoint {
  char32_t value;
  std::size_t bytes;  // length of its UTF-8 sequence in the text
};

// Well-formed UTF-8: no stray or cut-short sequence, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

// The code point that starts at byte `at` (which must be below text.size()).
CodePoint decode_at(std::string_view text, std::size_t at);

// The code point that ends just before byte `end` (which must be above 0).
CodePoint decode_before(std::string_view text, std::size_t end);

// Property White_Space.
bool is_white_space(char32_t c);

// Property Alphabetic (letters and letter-like marks).
bool is_letter(char32_t c);

// General category N (decimal digits, letter numbers, other numbers).
bool is_numeric(char32_t c);

// White space removed at both ends.
std::string_view trim(std::string_view text);

// The pieces between runs of white space, none empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// Those pieces joined by one space: no white space at the ends, no run of two.
std::string single_spaced(std::string_view text);

// Full case mapping, independent of any locale ("ß" upper-cases to "SS").
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Number of code points.
std::size_t char_count(std::string_view text);

// The first `count` code points of the text (all of it when it has fewer).
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace zizo::api::unicode
