/*
 * Formats, parses and adds amounts held as whole kobo, 100 to the naira, without floating point.
 * The formatters all start from split, which separates the sign from the magnitude, and differ in
 * grouping, currency sign and decimals. parse_money goes the other way and refuses what does not
 * fit, while the saturating functions stop at the limits of the type.
 */
#include "zizo/api/rules/money.hpp"

#include <limits>

#include "zizo/api/unicode.hpp"

namespace zizo::api::rules {

namespace {

struct Split {
  bool negative;
  std::uint64_t naira;
  unsigned kobo;
};

Split split(Kobo amount) {
  // The magnitude as unsigned covers the most negative value too.
  std::uint64_t magnitude = amount < 0 ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
  return {amount < 0, magnitude / 100, static_cast<unsigned>(magnitude % 100)};
}

// Writes the shortest decimals for 0 to 99 kobo: 0 adds nothing, 50 adds ".5" and 5 adds ".05".
void append_decimals(std::string& out, unsigned kobo) {
  if (kobo == 0) return;
  out += '.';
  if (kobo % 10 == 0) {
    out += static_cast<char>('0' + kobo / 10);
  } else {
    out += static_cast<char>('0' + kobo / 10);
    out += static_cast<char>('0' + kobo % 10);
  }
}

std::string amount_text(Kobo amount, bool grouped) {
  auto parts = split(amount);
  std::string out = parts.negative ? "-" : "";
  out += grouped ? group_thousands(parts.naira) : std::to_string(parts.naira);
  append_decimals(out, parts.kobo);
  return out;
}

bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// A comma goes in wherever the digits still to come are a multiple of three. For 1234567 that is
// before the second digit, with six left, and before the fifth, with three left: "1,234,567".
std::string group_thousands(std::uint64_t number) {
  std::string digits = std::to_string(number);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string money_text_kobo(Kobo amount) { return amount_text(amount, false); }

std::string money_text_grouped(Kobo amount) { return amount_text(amount, true); }

// Always shows two decimals and puts the minus before the currency sign, so -123450 kobo reads
// "-₦1,234.50".
std::string money_text(Kobo amount) {
  auto parts = split(amount);
  std::string out = parts.negative ? "-₦" : "₦";
  out += group_thousands(parts.naira);
  out += '.';
  out += static_cast<char>('0' + parts.kobo / 10);
  out += static_cast<char>('0' + parts.kobo % 10);
  return out;
}

// Leaves out unneeded decimals: 150000 kobo reads "₦1,500" here and "₦1,500.00" from money_text.
std::string naira_text(Kobo amount) { return "₦" + money_text_grouped(amount); }

// Commas are dropped wherever they stand. Signs are refused, so a result is never negative. "5."
// and ".5" are accepted, but a lone point or blank text gives nothing, and a second point fails
// the digit check on the fraction.
std::optional<Kobo> parse_money(std::string_view typed) {
  std::string text;
  for (char c : unicode::trim(typed)) {
    if (c != ',') text += c;
  }
  auto point = text.find('.');
  std::string_view whole_part = std::string_view(text).substr(0, point);
  std::string_view fraction =
      point == std::string::npos ? std::string_view() : std::string_view(text).substr(point + 1);
  if (whole_part.empty() && fraction.empty()) return std::nullopt;
  if (!all_ascii_digits(whole_part) || !all_ascii_digits(fraction)) return std::nullopt;

  constexpr Kobo kMax = std::numeric_limits<Kobo>::max();
  Kobo whole = 0;
  for (char c : whole_part) {
    Kobo digit = c - '0';
    // Checked before multiplying, because signed overflow is undefined behaviour.
    if (whole > (kMax - digit) / 10) return std::nullopt;
    whole = whole * 10 + digit;
  }
  auto digit_at = [&](std::size_t i) -> Kobo { return i < fraction.size() ? fraction[i] - '0' : 0; };
  // The third decimal rounds and later ones are ignored. "1.999" gives 90 + 9 + 1 = 100 kobo,
  // which carries into the naira through the final sum: 200 kobo.
  Kobo kobo = digit_at(0) * 10 + digit_at(1) + (digit_at(2) >= 5 ? 1 : 0);

  if (whole > kMax / 100) return std::nullopt;
  Kobo in_kobo = whole * 100;
  if (in_kobo > kMax - kobo) return std::nullopt;
  return in_kobo + kobo;
}

// A sum can overflow only when both signs agree, so the sign of b alone tells which limit was
// passed.
Kobo saturating_add(Kobo a, Kobo b) {
  Kobo sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<Kobo>::max() : std::numeric_limits<Kobo>::min();
  }
  return sum;
}

// Subtracting a negative number can only overflow upwards, hence the test is the reverse of the
// one in saturating_add.
Kobo saturating_sub(Kobo a, Kobo b) {
  Kobo difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<Kobo>::max() : std::numeric_limits<Kobo>::min();
  }
  return difference;
}

// Goes through the subtraction because the most negative amount has no positive counterpart; it
// becomes the maximum.
Kobo saturating_negate(Kobo amount) { return saturating_sub(0, amount); }

}  // namespace zizo::api::rules
