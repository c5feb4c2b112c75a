/*
 * Builds the bookings answer from three statements on one transaction: the bookings of the window,
 * then the clinic's name and phone, then its WhatsApp account. Rows are filled by column position,
 * turned into typed values and handed to appointment_confirmation_message, which makes the rows of
 * the answer. The first statement that fails, or value that cannot be read, ends the whole read
 * with an error, so the desk gets no partial list.
 */
#include "confirmation.hpp"
#include "read.hpp"
#include "zizo/server/desk/positional_rows.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/time_text.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

// The window is half open: a booking at exactly $1 is in and one at exactly $2 is out, so
// adjoining windows share no booking.
constexpr std::string_view kBookings =
    R"sql(select id::text, kind, first_name, surname, phone, scheduled_at, address, note, status
           from appointments
          where organization_id = get_my_org_id() and scheduled_at >= $1 and scheduled_at < $2
          order by scheduled_at asc limit 500)sql";

constexpr std::string_view kClinic = "select name, phone from organizations where id = get_my_org_id()";

// Null templates are read as an empty JSON array, which lets AccountRow hold them as a plain
// string.
constexpr std::string_view kAccount =
    "select status, coalesce(templates, '[]'::jsonb) from whatsapp_accounts where organization_id = get_my_org_id()";

// The members stand in the order of the select list, because rows are read by position. A column
// moved in kBookings has to move here and in the describe line too.
struct BookingRow {
  std::string id;
  std::string kind;
  std::string first_name;
  std::optional<std::string> surname;
  std::optional<std::string> phone;
  std::string scheduled_at;  // as PostgreSQL writes a timestamptz
  std::optional<std::string> address;
  std::optional<std::string> note;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(BookingRow, (), (id, kind, first_name, surname, phone, scheduled_at, address, note, status))

struct ClinicRow {
  std::optional<std::string> name;
  std::optional<std::string> phone;
};
BOOST_DESCRIBE_STRUCT(ClinicRow, (), (name, phone))

struct AccountRow {
  std::string status;
  std::string templates;  // jsonb text
};
BOOST_DESCRIBE_STRUCT(AccountRow, (), (status, templates))

// PostgreSQL's ISO form of a timestamptz ("2025-03-04 08:05:00.25+00") ends
// in an offset of hours alone when it has no minutes.
std::optional<Instant> stored_instant(std::string text) {
  // The last sign is the offset's, as the date's hyphens come earlier. With "+00" the sign and two
  // digits end the text, so ":00" is added and it ends in "+00:00"; "+05:30" is left as it is.
  auto sign = text.find_last_of("+-");
  if (sign != std::string::npos && sign + 3 == text.size()) text += ":00";
  return api::rfc3339_instant(text);
}

db::Param instant_param(Instant at) { return db::timestamptz(api::utc_millis_text(at)); }

}  // namespace

std::expected<front_api::front_answer::Bookings, ApiError> read_bookings(Context& ctx, front_api::BookingRange range,
                                                                         Instant now) {
  db::Tx& tx = ctx.tx;
  auto window = booking_window(range, now);
  auto rows = rows_by_position<BookingRow>(tx, kBookings, instant_param(window.start), instant_param(window.end));
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Booking> bookings;
  bookings.reserve(rows->size());
  for (auto& row : *rows) {
    // The text is copied, not moved, so that the error below can still quote it.
    auto at = stored_instant(row.scheduled_at);
    if (!at)
      return std::unexpected(desk_internal_error({db::kBadResult, "unreadable scheduled_at " + row.scheduled_at}));
    bookings.push_back({std::move(row.id), std::move(row.kind), std::move(row.first_name), std::move(row.surname),
                        std::move(row.phone), *at, std::move(row.address), std::move(row.note), std::move(row.status)});
  }

  auto clinic = one_or_none_by_position<ClinicRow>(tx, kClinic);
  if (!clinic) return std::unexpected(std::move(clinic.error()));
  auto account_row = one_or_none_by_position<AccountRow>(tx, kAccount);
  if (!account_row) return std::unexpected(std::move(account_row.error()));

  // Stays empty for a clinic without an account row, which differs from an account that has no
  // templates.
  std::optional<WhatsAppAccount> account;
  if (*account_row) {
    auto templates = api::json::parse((*account_row)->templates);
    if (!templates) return std::unexpected(desk_internal_error({db::kBadResult, "unreadable templates"}));
    account = WhatsAppAccount{std::move((*account_row)->status), std::move(*templates)};
  }
  // Two things may be missing, the clinic's row and the name in it; either gives an empty name.
  std::string name = *clinic && (*clinic)->name ? *(*clinic)->name : std::string();
  std::optional<std::string> phone = *clinic ? (*clinic)->phone : std::nullopt;

  front_api::front_answer::Bookings answer;
  // This call needs the name, so it must come before the next line moves it into the answer.
  answer.bookings.rows = appointment_confirmation_message(std::move(bookings), name, phone, account);
  answer.bookings.clinic = std::move(name);
  return answer;
}

}  // namespace zizo::server::desk::front
