#pragma once
// Amounts of money are whole kobo (100 kobo = 1 naira) in a signed 64-bit
// integer. These are the texts people read for an amount, and the reader of an
// amount a person typed; the server and the browser interface share them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::api::rules {

using Kobo = std::int64_t;

// "-1050" kobo -> "-10.5"; no separators, no currency sign; decimals only as
// many as the kobo part needs (none, one or two).
std::string money_text_kobo(Kobo amount);

// As money_text_kobo with the naira grouped: 100000 -> "1,000".
std::string money_text_grouped(Kobo amount);

// The display form: "-₦1,234.56", "₦0.00"; always two decimals.
std::string money_text(Kobo amount);

// "₦-1,234.56": the naira sign first, then the grouped text.
std::string naira_text(Kobo amount);

// 1234567 -> "1,234,567".
std::string group_thousands(std::uint64_t number);

// A non-negative amount as typed ("1,234.5", ".75", "0.005"); absent when it is
// not one. A third decimal of 5 or more rounds the kobo up; later ones are
// ignored but must still be digits.
std::optional<Kobo> parse_money(std::string_view typed);

// Totals and counters of kobo stop at the 64-bit bounds instead of wrapping.
Kobo saturating_add(Kobo a, Kobo b);
Kobo saturating_sub(Kobo a, Kobo b);
// The opposite amount; the most negative one becomes the most positive.
Kobo saturating_negate(Kobo amount);

}  // namespace zizo::api::rules
