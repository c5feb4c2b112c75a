#pragma once
// Small text rules used beside the phone and portal rules: whether a typed
// text is a finite number, whole-word search, and which tests' results the
// patient portal keeps private.

#include <optional>
#include <string_view>

namespace zizo::api::rules {

// The number a trimmed text reads as (optional sign, digits with an optional
// point, optional exponent), when it reads and is finite; "inf" and "nan" read
// but are not finite. Usable as a truth value where only that matters.
std::optional<double> finite_number(std::string_view text);

// A Unicode letter or digit, or "_".
bool is_word_char(char32_t c);

// Whether the word occurs in the text with no word character just before or
// after it; case-sensitive.
bool contains_word(std::string_view text, std::string_view word);

// Whether the portal withholds this test's results (HIV, pregnancy, sexual
// health and the like).
bool sensitive_test(std::string_view test_name);

}  // namespace zizo::api::rules
