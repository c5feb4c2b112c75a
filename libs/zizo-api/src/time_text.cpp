#include "zizo/api/time_text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace zizo::api {
namespace {

struct Split {
  std::string date_time;  // "2026-12-14T08:04:18"
  std::int64_t nanoseconds = 0;
};

Split split(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  auto day = floor<days>(sys_seconds{seconds{secs}});
  year_month_day ymd{day};
  hh_mm_ss hms{sys_seconds{seconds{secs}} - day};
  return {fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                      hms.minutes().count(), hms.seconds().count()),
          frac};
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  auto [text, frac] = split(at);
  if (frac != 0) {
    if (frac % 1'000'000 == 0) {
      text += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      text += fmt::format(".{:06}", frac / 1'000);
    } else {
      text += fmt::format(".{:09}", frac);
    }
  }
  return text + "+00:00";
}

std::string utc_millis_text(std::chrono::system_clock::time_point at) {
  auto [text, frac] = split(at);
  return fmt::format("{}.{:03}Z", text, frac / 1'000'000);
}

}  // namespace zizo::api
