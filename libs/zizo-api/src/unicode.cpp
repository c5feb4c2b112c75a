/*
 * Handles UTF-8 text through ICU: decoding, character classes, trimming, splitting, case mapping
 * and counting. The walking functions decode one character at a time and step by the bytes it
 * used, so an invalid sequence counts as U+FFFD and is stepped over instead of ending the walk.
 * Functions that return views point into the caller's text, which must outlive them.
 */
#include "zizo/api/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zizo::api::unicode {

namespace {

std::string case_mapped(std::string_view text, bool upper) {
  // Pure ASCII is by far the common case; it maps byte by byte.
  bool ascii = true;
  for (unsigned char b : text) ascii = ascii && b < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (upper) {
    // The root locale keeps the result the same whatever the machine's locale is. The length can
    // change, as when the German sharp s becomes "SS".
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  auto bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence. Empty text never enters the loop
    // and is valid.
    if (c < 0) return false;
  }
  return true;
}

// The position must be inside the text. At least one byte is then used, even for an invalid
// sequence, which is what lets the loops built on this come to an end.
CodePoint decode_at(std::string_view text, std::size_t at) {
  auto length = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
  if (c < 0) return {U'\uFFFD', static_cast<std::size_t>(i) - at};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i) - at};
}

// Reads the character that ends just before end, which must be above 0. The byte count tells the
// caller how far to step back.
CodePoint decode_before(std::string_view text, std::size_t end) {
  auto i = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  if (c < 0) return {U'\uFFFD', end - static_cast<std::size_t>(i)};
  return {static_cast<char32_t>(c), end - static_cast<std::size_t>(i)};
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

// Covers the three Unicode number categories, so Roman numeral characters and fractions such as
// one half count along with decimal digits.
bool is_numeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto cp = decode_at(text, start);
    if (!is_white_space(cp.value)) break;
    start += cp.bytes;
  }
  std::size_t end = text.size();
  // Stops at start, so text made only of white space gives an empty view and the two ends never
  // cross.
  while (end > start) {
    auto cp = decode_before(text, end);
    if (!is_white_space(cp.value)) break;
    end -= cp.bytes;
  }
  return text.substr(start, end - start);
}

// Runs of white space give no empty pieces, and blank text gives an empty list. While piece_start
// is npos, the walk is between pieces.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  std::size_t piece_start = std::string_view::npos;
  while (at < text.size()) {
    auto cp = decode_at(text, at);
    if (is_white_space(cp.value)) {
      if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start, at - piece_start));
      piece_start = std::string_view::npos;
    } else if (piece_start == std::string_view::npos) {
      piece_start = at;
    }
    at += cp.bytes;
  }
  // A piece that reaches the end of the text has no white space after it to close it, so it is
  // added here.
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

// White space at the ends is dropped and each inner run becomes one space, so " a \t b " gives "a
// b".
std::string single_spaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (auto piece : split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::string to_upper(std::string_view text) { return case_mapped(text, true); }

std::string to_lower(std::string_view text) { return case_mapped(text, false); }

// Counts code points and not bytes or visible characters: an accented letter stored as a letter
// and a combining mark counts as two.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += decode_at(text, at).bytes) ++count;
  return count;
}

// Cuts only between characters, so a multi-byte one is not split. Text with fewer than count
// characters comes back whole.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (; at < text.size() && count > 0; --count) at += decode_at(text, at).bytes;
  return text.substr(0, at);
}

}  // namespace zizo::api::unicode
