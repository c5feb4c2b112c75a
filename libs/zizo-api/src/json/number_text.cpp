/*
 * Gives numbers one canonical text, whether they start as a double or as JSON number text. Both
 * paths reduce the number to a sign, its significant digits and a power of ten, and append_layout
 * turns these into plain or exponent notation. decimal_text never passes through a double, so it
 * keeps digits that a double would lose.
 */
#include "zizo/api/json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zizo::api::json {

namespace {

// Lays out the number 0.`digits` x 10^kk (its digits without leading or
// trailing zeros; none for zero) by the rule of float_text.
void append_layout(std::string& out, bool negative, std::string_view digits, long long kk) {
  if (negative) out += '-';
  if (digits.empty()) {
    out += "0.0";
    return;
  }
  const auto length = static_cast<long long>(digits.size());
  const long long k = kk - length;
  // kk is the place of the point counted from the first digit, k the zeros missing before it.
  // Digits "12" with kk 4 give "1200.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: "1234" with kk 2 gives "12.34".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Up to four zeros follow the point: "5" with kk -4 gives "0.00005", while kk -5 goes on to
    // "5e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // One digit stands before the point here rather than none, so the exponent is one less than
    // kk: "123" with kk 20 gives "1.23e19".
    out += std::to_string(kk - 1);
  }
}

}  // namespace

void append_float_text(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Zero has no significant digits, and the layout expects none for it. signbit keeps the sign of
  // a negative zero, giving "-0.0".
  if (value == 0) {
    append_layout(out, std::signbit(value), {}, 0);
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form
  // ("d.ddde+xx"), none of them a trailing zero.
  char buffer[40];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars takes a minus sign but no plus, so a plus is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  // 1234.5 arrives as "1.2345e+03": digits "12345", exponent 3, so kk is 4.
  append_layout(out, std::signbit(value), digits, exponent + 1);
}

std::string float_text(double value) {
  std::string out;
  append_float_text(out, value);
  return out;
}

// Expects text that already follows the JSON number grammar, as the characters are not checked
// again. "0.00120e2" leaves digits "12" and point -2; with the exponent kk is 0, giving "0.12".
std::string decimal_text(std::string_view json_number) {
  std::size_t i = 0;
  const bool negative = !json_number.empty() && json_number[0] == '-';
  if (negative) ++i;
  std::string digits;
  long long point = 0;  // the place of the decimal point in `digits`, leading zeros left out
  bool fraction = false;
  for (; i < json_number.size(); ++i) {
    char c = json_number[i];
    if (c == '.') {
      fraction = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (digits.empty() && c == '0') {
      // A zero between the point and the first significant digit moves the point left instead of
      // being stored.
      if (fraction) --point;
      continue;
    }
    digits += c;
    if (!fraction) ++point;
  }
  long long exponent = 0;
  if (i < json_number.size()) {
    ++i;  // 'e' or 'E'
    bool negative_exponent = false;
    if (i < json_number.size() && (json_number[i] == '+' || json_number[i] == '-'))
      negative_exponent = json_number[i++] == '-';
    for (; i < json_number.size(); ++i) exponent = exponent * 10 + (json_number[i] - '0');
    if (negative_exponent) exponent = -exponent;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  std::string out;
  append_layout(out, negative, digits, point + exponent);
  return out;
}

}  // namespace zizo::api::json
