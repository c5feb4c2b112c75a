#pragma once
// The booking form's check: every problem of the form at once, as (field key,
// message) pairs in the browser's spelling, or the booking as it will be
// stored. Pure: the time that counts as now is given.

#include "clinic_time.hpp"

#include "zizo/api/desk/front/front_command.hpp"
#include "zizo/api/desk/front/front_reply.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zizo::server::desk::front {

// The texts of the form with their spaces tidied, and the time it names.
struct CheckedBooking {
  std::string kind;
  std::string first_name;
  std::string surname;
  std::string phone;
  Instant scheduled_at;
  std::string address;
  std::string note;
};

// Nothing but white space.
bool blank(std::string_view text);

using Problems = std::vector<api::desk::front::FieldProblem>;

// The problems when there are any, else the booking. A time more than an
// hour before `now` has passed.
std::variant<Problems, CheckedBooking> check_booking(const api::desk::front::NewBooking& form, Instant now);

}  // namespace zizo::server::desk::front
