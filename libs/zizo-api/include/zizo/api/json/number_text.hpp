#pragma once
// The text of a double in JSON and in refusal messages: the shortest decimal that
// reads back to the same double, plain up to 16 integer digits ("100.0", "0.001")
// and in exponent form beyond ("1e16", "1.5e-7"), never "1.5E0".

#include <string>

namespace zizo::api::json {

// Non-finite values have no JSON form; they give "NaN", "inf" or "-inf".
std::string float_text(double value);
void append_float_text(std::string& out, double value);

}  // namespace zizo::api::json
