#pragma once
// Time stamps as the workstation's files and logs and the clinic's rows write them.

#include <chrono>
#include <string>

namespace zizo::api {

// RFC 3339 in UTC with the offset "+00:00" and the fraction of a second in 3, 6
// or 9 digits as it needs, none when it is zero: "2026-12-14T08:04:18.120+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

// RFC 3339 in UTC with exactly three digits of the second's fraction and "Z",
// as the clinic's rows are stamped: "2026-01-31T09:05:07.042Z".
std::string utc_millis_text(std::chrono::system_clock::time_point at);

}  // namespace zizo::api
