/*
 * Converts between UTC instants and the clinic's wall clock by adding or subtracting one fixed
 * offset. Windows are found by shifting now to clinic time, cutting it to the day, and shifting
 * the midnights back to UTC; the labels shift once and format the result.
 */
#include "clinic_time.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace zizo::server::desk::front {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The clinic's wall clock, as if it were UTC.
std::chrono::local_time<std::chrono::microseconds> at_clinic(Instant at) {
  using namespace std::chrono;
  return local_time<microseconds>{at.time_since_epoch() + kClinicOffset};
}

Instant clinic_midnight(std::chrono::local_days day) { return Instant{day.time_since_epoch() - kClinicOffset}; }

}  // namespace

Window booking_window(api::desk::front::BookingRange range, Instant now) {
  using namespace std::chrono;
  using api::desk::front::BookingRange;
  // The day must be cut after the shift. At 23:30 UTC on 3 March the clinic is already at 00:30 on
  // 4 March, so today runs from 23:00 UTC on 3 March to 23:00 UTC on 4 March.
  auto today = floor<days>(at_clinic(now));
  switch (range) {
    case BookingRange::Tomorrow:
      return {clinic_midnight(today + days{1}), clinic_midnight(today + days{2})};
    case BookingRange::Week:
      // The week counts today as its first day, so it overlaps both other windows.
      return {clinic_midnight(today), clinic_midnight(today + days{7})};
    case BookingRange::Today:
      break;
  }
  return {clinic_midnight(today), clinic_midnight(today + days{1})};
}

std::string clinic_time_text(Instant at) {
  using namespace std::chrono;
  auto local = at_clinic(at);
  hh_mm_ss clock{floor<minutes>(local - floor<days>(local))};
  auto hour = clock.hours().count();
  // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 1.
  auto twelve = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02} {}", twelve, clock.minutes().count(), hour < 12 ? "AM" : "PM");
}

std::string clinic_when_label(Instant at) {
  using namespace std::chrono;
  auto day = floor<days>(at_clinic(at));
  year_month_day date{day};
  weekday wd{day};
  // c_encoding numbers Sunday as 0, which is why kWeekdays starts there; months count from 1,
  // hence the subtraction.
  return fmt::format("{} {} {}, {}", kWeekdays[wd.c_encoding()], static_cast<unsigned>(date.day()),
                     kMonths[static_cast<unsigned>(date.month()) - 1], clinic_time_text(at));
}

}  // namespace zizo::server::desk::front
