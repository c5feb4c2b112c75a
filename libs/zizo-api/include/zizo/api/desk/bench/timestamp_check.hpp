#pragma once
// Whether a desk's time text is a whole RFC 3339 date and time, before the
// database is asked to convert it.

#include <string_view>

namespace zizo::api::desk::bench {

// "2025-03-01T00:00:00Z", "2025-03-01t00:00:00.5z", "2025-03-01 00:00:00+01:00":
// a four-digit year, month and day that exist (leap years counted); "T", "t"
// or one space; hours, minutes and seconds (60 allowed, for a leap second)
// with an optional fraction of one or more digits; "Z", "z" or a signed offset
// of hours and minutes; nothing after it.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace zizo::api::desk::bench
