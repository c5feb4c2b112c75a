/*
 * Brings the accepted spellings of a UUID to one lowercase hyphenated form, and builds new UUIDs
 * by setting version and variant digits in given hex.
 */
#include "zizo/api/uuid.hpp"

#include "zizo/api/hex.hpp"

#include <fmt/format.h>

#include <cstddef>

namespace zizo::api {
namespace {

bool hyphen_place(std::size_t at) { return at == 8 || at == 13 || at == 18 || at == 23; }

// 32 digits, with or without the hyphens of the 8-4-4-4-12 groups.
std::optional<std::string> from_digits(std::string_view text) {
  bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  std::string out;
  out.reserve(36);
  for (char c : text) {
    // The length of the output says when a hyphen is due. In hyphenated input c must be that
    // hyphen and is used up; otherwise c is read as the digit after it.
    if (hyphen_place(out.size())) {
      out += '-';
      if (hyphenated) {
        if (c != '-') return std::nullopt;
        continue;
      }
    }
    int value = hex_digit(c);
    if (value < 0) return std::nullopt;
    out += "0123456789abcdef"[value];
  }
  return out;
}

}  // namespace

std::optional<std::string> canonical_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.starts_with(kUrn)) return from_digits(text.substr(kUrn.size()));
  // 38 is 36 plus two braces, so braces around 32 bare digits are refused.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return from_digits(text.substr(1, 36));
  return from_digits(text);
}

std::string uuid_with_version(std::string_view hex_digits, int version) {
  std::string hex(hex_digits);
  hex.resize(32, '0');
  hex[12] = "0123456789abcdef"[version & 0xf];
  static constexpr std::string_view kVariant = "89ab";
  // Keeps the digit's low two bits: 'f' is 15, 15 & 3 is 3, giving 'b'.
  hex[16] = kVariant[hex_digit(hex[16]) & 3];
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

std::string uuid_v7(std::uint64_t unix_ms, std::string_view random_hex) {
  // The time fills digits 0 to 11, so the first digit of random_hex lands on index 12 and is
  // replaced by the 7.
  return uuid_with_version(fmt::format("{:012x}{}", unix_ms & 0xffff'ffff'ffffULL, random_hex), 7);
}

}  // namespace zizo::api
