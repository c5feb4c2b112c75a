#pragma once
// Time stamps as the workstation's files and logs write them, and the check
// of one a client sends before a statement casts it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::api {

// RFC 3339 in UTC with the offset "+00:00" and the fraction of a second in 3, 6
// or 9 digits as it needs, none when it is zero: "2026-12-14T08:04:18.120+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

// The form the server hands out and stores: UTC with milliseconds, always
// three digits, and "Z": "2026-12-14T08:04:18.120Z".
std::string utc_millis_text(std::chrono::system_clock::time_point at);

// Whether the text is a whole RFC 3339 date-time: YYYY-MM-DD of a day that
// exists (leap years counted), "T" (either case) or one space, hh:mm:ss with
// an optional fraction of one or more digits (a leap second 60 allowed), then
// "Z" (either case) or an offset +hh:mm / -hh:mm of at most 23:59, and
// nothing after it. A date alone or a time without its offset is not one.
bool is_rfc3339(std::string_view text);

// The instant such a text names, to the microsecond (finer fractions are cut).
std::optional<std::chrono::sys_time<std::chrono::microseconds>> rfc3339_instant(std::string_view text);

}  // namespace zizo::api
