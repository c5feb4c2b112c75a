/*
 * Judges the form field by field and collects messages instead of stopping at the first one, so a
 * single reply can mark several fields. Names, addresses and notes are single-spaced before they
 * are tested, and the tidied text is what a passing form hands on. A CheckedBooking is built only
 * when no problem was collected.
 */
#include "booking_form.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"

#include <algorithm>
#include <string_view>

namespace zizo::server::desk::front {
namespace {

constexpr std::size_t kNameLimit = 60;
constexpr std::size_t kTextLimit = 200;

// The first message per field stands.
void add(Problems& problems, std::string_view key, std::string_view message) {
  bool known = std::ranges::any_of(problems, [&](const auto& problem) { return problem.first == key; });
  if (!known) problems.emplace_back(std::string(key), std::string(message));
}

}  // namespace

bool blank(std::string_view text) { return api::unicode::trim(text).empty(); }

std::variant<Problems, CheckedBooking> check_booking(const api::desk::front::NewBooking& form, Instant now) {
  using api::unicode::char_count;
  using api::unicode::single_spaced;
  Problems problems;

  auto first_name = single_spaced(form.first_name);
  if (first_name.empty()) {
    add(problems, "firstName", "Enter the first name.");
  } else if (char_count(first_name) > kNameLimit) {
    add(problems, "firstName", "That name is too long.");
  }

  auto scheduled_at = api::rfc3339_instant(form.scheduled_at);
  // With now at 10:00, a booking for 09:00 still passes and one for 08:59 is refused.
  if (!scheduled_at) {
    add(problems, "scheduledAt", "Choose a date and time.");
  } else if (*scheduled_at < now - std::chrono::hours{1}) {
    add(problems, "scheduledAt", "That time has already passed.");
  }

  auto address = single_spaced(form.address);
  if (form.kind == "home_collection") {
    if (address.empty()) add(problems, "address", "Enter where to collect from.");
  } else if (form.kind != "visit") {
    add(problems, "kind", "Choose a kind of booking.");
  }

  // The limit holds for a plain visit's address too. An empty address has its own message above
  // and cannot also be too long.
  if (char_count(address) > kTextLimit) add(problems, "address", "Keep this under 200 characters.");
  auto note = single_spaced(form.note);
  if (char_count(note) > kTextLimit) add(problems, "note", "Keep this under 200 characters.");

  if (form.consent && blank(form.phone)) add(problems, "phone", "Enter the number the messages should go to.");

  if (!problems.empty()) return problems;
  // scheduled_at holds a value here: a time that did not parse added a problem, and the return
  // above was taken.
  return CheckedBooking{
      form.kind,          std::move(first_name), single_spaced(form.surname), single_spaced(form.phone), *scheduled_at,
      std::move(address), std::move(note)};
}

}  // namespace zizo::server::desk::front
