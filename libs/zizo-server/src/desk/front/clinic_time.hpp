#pragma once
// The clinic's clock face: the fixed offset UTC+01:00 (no daylight saving)
// in which the desk's days begin and bookings are shown.

#include "zizo/api/desk/front/front_query.hpp"

#include <chrono>
#include <string>

namespace zizo::server::desk::front {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

inline constexpr std::chrono::hours kClinicOffset{1};

// [start, end): midnights at the clinic's offset, counted from the clinic's
// date at `now` ("today" one day, "tomorrow" the next, "week" seven days).
struct Window {
  Instant start;
  Instant end;
};
Window booking_window(api::desk::front::BookingRange range, Instant now);

// The time of day at the clinic: "9:05 AM", "12:00 PM".
std::string clinic_time_text(Instant at);

// The day and time at the clinic: "Tue 4 Mar, 9:05 AM".
std::string clinic_when_label(Instant at);

}  // namespace zizo::server::desk::front
