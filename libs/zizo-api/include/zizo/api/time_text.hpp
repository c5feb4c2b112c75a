#pragma once
// Time stamps as the workstation's files and logs write them.

#include <chrono>
#include <string>

namespace zizo::api {

// RFC 3339 in UTC with the offset "+00:00" and the fraction of a second in 3, 6
// or 9 digits as it needs, none when it is zero: "2026-12-14T08:04:18.120+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

// The form the server hands out and stores: UTC with milliseconds, always
// three digits, and "Z": "2026-12-14T08:04:18.120Z".
std::string utc_millis_text(std::chrono::system_clock::time_point at);

}  // namespace zizo::api
