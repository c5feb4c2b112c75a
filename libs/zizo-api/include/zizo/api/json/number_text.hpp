#pragma once
// The text of a number in JSON and in refusal messages. A double is written as
// the shortest decimal that reads back to the same double, plain up to 16
// integer digits ("100.0", "0.001") and in exponent form beyond ("1e16",
// "1.5e-7"), never "1.5E0". A decimal read from JSON text keeps every digit it
// was written with, laid out by the same rule, so that a number a double holds
// exactly reads as that double's text.

#include <string>
#include <string_view>

namespace zizo::api::json {

// Non-finite values have no JSON form; they give "NaN", "inf" or "-inf".
std::string float_text(double value);
void append_float_text(std::string& out, double value);

// The number that `json_number` (a JSON number as the reader accepts it, its
// exponent below 100000 in size) writes, exactly, in the layout of
// float_text: "1500.50" gives "1500.5", "9.007199254740993E13" gives
// "9007199254740.993", "18446744073709551616" gives "1.8446744073709551616e19".
std::string decimal_text(std::string_view json_number);

}  // namespace zizo::api::json
