#pragma once
// Instants of the insight reads as their statements and rows take them.

#include <chrono>
#include <cstdint>
#include <string>

namespace zizo::server::desk::insight {

// Milliseconds since 1970 as RFC 3339 in UTC with the offset "+00:00" and
// three decimals only when the milliseconds are not zero
// ("2025-03-04T05:06:07.089+00:00"); the empty text beyond the years
// -262143 to 262142, on whose cast the statement then fails.
std::string instant_text(std::int64_t ms);

// The clock of the machine, to the millisecond.
std::int64_t millis_of(std::chrono::system_clock::time_point at);

}  // namespace zizo::server::desk::insight
