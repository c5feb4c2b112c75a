// The front desk's pure rules: the clinic's day and clock face, the booking
// confirmation shown in the bookings list, the booking form's check and the
// reply guard.

// The rules are the front desk's own, not an interface of the server.
#include "../../src/desk/front/booking_form.hpp"
#include "../../src/desk/front/clinic_time.hpp"
#include "../../src/desk/front/confirmation.hpp"
#include "../../src/desk/front/reply_guard.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/time_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::front {
namespace {

namespace front_api = api::desk::front;

// A text that does not parse is recorded as a failure with the text itself, and the epoch-like
// default Instant{} is returned, so the calling test goes on instead of reading an empty result.
Instant at(std::string_view text) {
  auto instant = api::rfc3339_instant(text);
  EXPECT_TRUE(instant) << text;
  return instant.value_or(Instant{});
}

// The clinic's clock is UTC plus one hour, shown on a twelve-hour face. For 23:30Z on 3 March the
// sum is 00:30 on 4 March, so weekday and date turn over and hour 0 reads 12. An input with its
// own offset is taken as an instant first: 23:00+01:00 is 22:00Z and reads 11 PM again. Seconds
// are cut, not rounded, so 22:59:59.999Z stays at 11:59 PM.
TEST(ClinicTime, ShowsTheClinicsClockFaceAtPlusOne) {
  const struct {
    std::string_view at;
    std::string_view time;
    std::string_view when;
  } cases[] = {
      {"2025-03-03T23:30:00Z", "12:30 AM", "Tue 4 Mar, 12:30 AM"},  // a Monday evening in UTC
      {"2025-03-04T08:05:00Z", "9:05 AM", "Tue 4 Mar, 9:05 AM"},
      {"2025-03-04T11:00:00Z", "12:00 PM", "Tue 4 Mar, 12:00 PM"},
      {"2025-03-04T12:05:00Z", "1:05 PM", "Tue 4 Mar, 1:05 PM"},
      {"2025-03-04T23:00:00+01:00", "11:00 PM", "Tue 4 Mar, 11:00 PM"},
      {"2024-12-31T23:00:00Z", "12:00 AM", "Wed 1 Jan, 12:00 AM"},
      {"2025-03-04T22:59:59.999Z", "11:59 PM", "Tue 4 Mar, 11:59 PM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clinic_time_text(at(c.at)), c.time) << c.at;
    EXPECT_EQ(clinic_when_label(at(c.at)), c.when) << c.at;
  }
}

// The clinic's midnight is 23:00Z of the day before. One second decides the day: 22:59:59Z on 3
// March still gets the window from 2 March 23:00Z, while 23:00:00Z gets the next one. An end
// equals the start of the following day, so that instant belongs to the later window. The week
// case covers seven days, from 2 March 23:00Z to 9 March 23:00Z.
TEST(ClinicTime, BookingWindowsRunFromTheClinicsMidnight) {
  using front_api::BookingRange;
  const struct {
    std::string_view now;
    BookingRange range;
    std::string_view start;
    std::string_view end;
  } cases[] = {
      // At 23:30 UTC the clinic's date is already the next day.
      {"2025-03-03T23:30:00Z", BookingRange::Today, "2025-03-03T23:00:00Z", "2025-03-04T23:00:00Z"},
      {"2025-03-03T22:59:59Z", BookingRange::Today, "2025-03-02T23:00:00Z", "2025-03-03T23:00:00Z"},
      {"2025-03-03T23:00:00Z", BookingRange::Today, "2025-03-03T23:00:00Z", "2025-03-04T23:00:00Z"},
      {"2025-03-03T12:00:00Z", BookingRange::Tomorrow, "2025-03-03T23:00:00Z", "2025-03-04T23:00:00Z"},
      {"2025-03-03T12:00:00Z", BookingRange::Week, "2025-03-02T23:00:00Z", "2025-03-09T23:00:00Z"},
  };
  for (const auto& c : cases) {
    auto window = booking_window(c.range, at(c.now));
    EXPECT_EQ(window.start, at(c.start)) << c.now;
    EXPECT_EQ(window.end, at(c.end)) << c.now;
  }
}

// The fields are filled by position, so a change in the order of Booking's members must be
// followed here. The fixed instant, 08:05Z, is what the expected texts below show as "Tue 4 Mar,
// 9:05 AM"; changing it breaks them all.
Booking booking(std::string kind = "visit", std::string status = "booked", std::string first_name = "Ada") {
  return {"b-1",           std::move(kind), std::move(first_name), "Obi", "08031234567", at("2025-03-04T08:05:00Z"),
          "12 Awolowo Rd", std::nullopt,    std::move(status)};
}

// The templates need only be valid JSON, not a list, which lets the offer cases hand over an
// object or a bare string. Text that does not parse fails the test and leaves a default value in
// its place.
WhatsAppAccount account(std::string_view templates, std::string status = "connected") {
  auto value = api::json::parse(templates);
  EXPECT_TRUE(value) << templates;
  return {std::move(status), value.value_or(api::json::Value())};
}

// Both templates are approved, so with this account a row's offer turns on the booking and the
// account's status alone.
constexpr std::string_view kApproved =
    R"([{"name":"ostrel_appointment_confirmed","status":"APPROVED"},{"name":"ostrel_home_collection","status":"APPROVED"}])";

// Runs the list function on a single booking and hands back its single row. The size is checked
// with EXPECT because ASSERT cannot be used in a function that returns a value; the empty case
// then needs its own answer, since front() on an empty vector is undefined.
front_api::Row one(Booking b, const std::string& clinic = "Ostrel Diagnostics",
                   const std::optional<std::string>& phone = "0803 000 1111",
                   const std::optional<WhatsAppAccount>& wa = account(kApproved)) {
  auto rows = appointment_confirmation_message({std::move(b)}, clinic, phone, wa);
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? front_api::Row{} : rows.front();
}

std::string preview_text(const front_api::Row& row) { return row.preview ? row.preview->text : "<none>"; }

// The two kinds use different parameters: the visit's text takes the name, clinic, time and phone,
// while the home collection's text has no place for the phone.
TEST(ConfirmationPreview, FillsTheTemplateOfTheBookingsKind) {
  auto visit = one(booking());
  EXPECT_EQ(visit.time_label, "9:05 AM");
  EXPECT_EQ(visit.when_label, "Tue 4 Mar, 9:05 AM");
  // This must be an ASSERT, because the lines after it dereference the preview.
  ASSERT_TRUE(visit.preview);
  EXPECT_EQ(visit.preview->template_, "ostrel_appointment_confirmed");
  EXPECT_EQ(visit.preview->text,
            "Hello Ada, your appointment at Ostrel Diagnostics is confirmed for Tue 4 Mar, 9:05 AM. Please arrive 10 "
            "minutes early. To change it, call 0803 000 1111 or reply to this message.");
  EXPECT_TRUE(visit.offer);
  EXPECT_EQ(visit.address, "12 Awolowo Rd");  // copied as read

  auto home = one(booking("home_collection"));
  ASSERT_TRUE(home.preview);
  EXPECT_EQ(home.preview->template_, "ostrel_home_collection");
  EXPECT_EQ(home.preview->text,
            "Hello Ada, a Ostrel Diagnostics staff member will visit for sample collection on Tue 4 Mar, 9:05 AM. They "
            "will call this number before arriving.");
  EXPECT_TRUE(home.offer);
}

// Runs of white space inside a parameter become one space, so "Ada\nMary" reads "Ada Mary" and
// "Ostrel\t Lab" reads "Ostrel Lab". A phone that is absent or empty is replaced by "the front
// desk". A name or phone that cleans to nothing, or a clinic of 61 characters, costs the whole
// preview rather than leaving a gap in the message.
TEST(ConfirmationPreview, CleansEachParameterAndDropsThePreviewForABadOne) {
  const struct {
    std::string first_name;
    std::string clinic;
    std::optional<std::string> phone;
    std::string text;  // "<none>" for no preview
  } cases[] = {
      {"Ada", "Ostrel", std::nullopt,
       "Hello Ada, your appointment at Ostrel is confirmed for Tue 4 Mar, 9:05 AM. "
       "Please arrive 10 minutes early. To change it, call the front desk or reply to "
       "this message."},
      {"Ada", "Ostrel", "",
       "Hello Ada, your appointment at Ostrel is confirmed for Tue 4 Mar, 9:05 AM. Please arrive "
       "10 minutes early. To change it, call the front desk or reply to this message."},
      {"Ada", "Ostrel", "   ", "<none>"},  // spaces are a phone, and clean to nothing
      {"Ada\nMary", "Ostrel\t Lab", "0803",
       "Hello Ada Mary, your appointment at Ostrel Lab is confirmed for Tue 4 "
       "Mar, 9:05 AM. Please arrive 10 minutes early. To change it, call 0803 or "
       "reply to this message."},
      {"{2}", "Ostrel", "0803",
       "Hello Ostrel, your appointment at Ostrel is confirmed for Tue 4 Mar, 9:05 AM. Please "
       "arrive 10 minutes early. To change it, call 0803 or reply to this message."},
      {" ", "Ostrel", "0803", "<none>"},
      {"Ada", std::string(61, 'c'), "0803", "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview_text(one(booking("visit", "booked", c.first_name), c.clinic, c.phone)), c.text)
        << c.first_name << " / " << c.clinic;
  }
  // The other side of the length limit: 60 characters keep the preview, where 61 in the table
  // above lose it.
  EXPECT_NE(preview_text(one(booking(), std::string(60, 'c'))), "<none>");
}

// Preview and offer are decided apart: the preview follows the booking's status and stays when
// there is no usable account. The offer needs a connected account and a list holding the
// template's name with the status "APPROVED" in exactly that case. List entries of another shape,
// such as 5, null or a numeric name, are passed over without spoiling a good entry after them.
TEST(ConfirmationPreview, OffersOnlyAnApprovedTemplateOnAConnectedAccount) {
  // Approves the visit's template alone, so a home collection that has a preview still gets no
  // offer.
  const std::string_view visit_only = R"([{"name":"ostrel_appointment_confirmed","status":"APPROVED"}])";
  const struct {
    Booking booking;
    std::optional<WhatsAppAccount> account;
    bool preview;
    bool offer;
  } cases[] = {
      {booking(), std::nullopt, true, false},
      {booking(), account(kApproved, "disconnected"), true, false},
      {booking(), account(R"([{"name":"ostrel_appointment_confirmed","status":"approved"}])"), true, false},
      {booking(), account(R"({"name":"ostrel_appointment_confirmed","status":"APPROVED"})"), true, false},
      {booking(), account(R"("ostrel_appointment_confirmed")"), true, false},
      {booking(), account("[]"), true, false},
      {booking(), account(R"([5,null,{"name":7},{"name":"ostrel_appointment_confirmed","status":"APPROVED"}])"), true,
       true},
      {booking("home_collection"), account(visit_only), true, false},
      // Without a preview the visit's template decides, whatever the kind.
      {booking("visit", "arrived"), account(visit_only), false, true},
      {booking("home_collection", "cancelled"), account(visit_only), false, true},
      {booking("visit", "cancelled"), account(R"([{"name":"ostrel_home_collection","status":"APPROVED"}])"), false,
       false},
  };
  for (const auto& c : cases) {
    // Clinic and phone are fixed to values that clean well, so a missing preview here can come
    // only from the booking.
    auto row = one(c.booking, "Ostrel", "0803", c.account);
    EXPECT_EQ(row.preview.has_value(), c.preview) << c.booking.kind << " " << c.booking.status;
    EXPECT_EQ(row.offer, c.offer) << c.booking.kind << " " << c.booking.status;
  }
}

// The defaults pass the check as they stand: 09:00+01:00 is 08:00Z, the same instant as kNow, and
// a visit without consent needs neither address nor phone. Each case then changes just what it is
// about.
front_api::NewBooking form(std::string first_name = "Ada", std::string scheduled_at = "2025-03-04T09:00:00+01:00",
                           std::string kind = "visit") {
  return {std::move(kind), std::move(first_name), "", "", std::move(scheduled_at), "", "", false};
}

// The check takes the time as an argument, so a fixed value makes the one-hour allowance exact:
// 07:00Z passes and 06:59Z is refused.
const Instant kNow = at("2025-03-04T08:00:00Z");

// The check gives either problems or a booking; an accepted form is turned into an empty list so
// that both outcomes compare with the same column.
Problems problems_of(const front_api::NewBooking& f) {
  auto checked = check_booking(f, kNow);
  if (auto* problems = std::get_if<Problems>(&checked)) return *problems;
  return {};
}

// Problems are gathered rather than stopped at the first, and they come in a fixed order. Name
// length counts after tidying: 65 raw characters shrink to 30 + 1 + 29 = 60 and pass. A time must
// carry an offset, though a space or a lower-case t and z will do. The kind is matched with its
// case.
TEST(BookingForm, ListsEveryProblemInTheFormsOrder) {
  // Spaces count as no address, which matters for a home collection; the same gap in a visit is
  // accepted.
  auto home = form("Ada", "2025-03-04T10:00:00Z", "home_collection");
  home.address = "  ";
  auto long_texts = form();
  long_texts.address = std::string(201, 'a');
  long_texts.note = std::string(201, 'n');
  // Consent is what makes the phone required, and a lone space does not satisfy it.
  auto consent = form();
  consent.consent = true;
  consent.phone = " ";
  const struct {
    front_api::NewBooking form;
    Problems problems;
  } cases[] = {
      {form(" ", "tomorrow", "Visit"),
       {{"firstName", "Enter the first name."},
        {"scheduledAt", "Choose a date and time."},
        {"kind", "Choose a kind of booking."}}},
      {form(std::string(61, 'a')), {{"firstName", "That name is too long."}}},
      {form("  " + std::string(30, 'a') + "   " + std::string(29, 'b') + " "), {}},  // 60 once tidied
      {form("Ada", "2025-03-04T06:59:00Z"), {{"scheduledAt", "That time has already passed."}}},
      {form("Ada", "2025-03-04T07:00:00Z"), {}},  // exactly an hour ago
      {form("Ada", "2025-03-04T07:01:00Z"), {}},
      {form("Ada", "2025-03-04 09:00:00+01:00"), {}},
      {form("Ada", "2025-03-04t08:00:00z"), {}},
      {form("Ada", "2025-03-04T09:00:00"), {{"scheduledAt", "Choose a date and time."}}},
      {form("Ada", "2025-03-04T08:00:00Z", "HOME_COLLECTION"), {{"kind", "Choose a kind of booking."}}},
      {home, {{"address", "Enter where to collect from."}}},
      {long_texts, {{"address", "Keep this under 200 characters."}, {"note", "Keep this under 200 characters."}}},
      {consent, {{"phone", "Enter the number the messages should go to."}}},
  };
  // The lists are compared whole, so an extra, missing or reordered problem fails the case.
  for (const auto& c : cases) EXPECT_EQ(problems_of(c.form), c.problems) << c.form.first_name << c.form.scheduled_at;
}

// Outer white space is dropped and inner runs, line breaks included, become one space. The offset
// is applied and the fraction kept: 10:30:00.1234+01:00 is 09:30:00.1234Z.
TEST(BookingForm, GivesTheTidiedBookingAndItsInstant) {
  auto f = form("  Ada   Mary ", "2025-03-04 10:30:00.1234+01:00", "home_collection");
  f.surname = " Obi\t";
  f.address = " 12  Awolowo\nRd ";
  f.note = "";
  auto checked = check_booking(f, kNow);
  const auto* booking = std::get_if<CheckedBooking>(&checked);
  ASSERT_NE(booking, nullptr);
  EXPECT_EQ(booking->first_name, "Ada Mary");
  EXPECT_EQ(booking->surname, "Obi");
  EXPECT_EQ(booking->address, "12 Awolowo Rd");
  EXPECT_EQ(booking->note, "");
  EXPECT_EQ(booking->scheduled_at, at("2025-03-04T09:30:00.1234Z"));
}

// A card number is 13 to 19 digits, joined directly or by single spaces or dashes, in any
// grouping. Dots or double spaces split the run, and a letter or underscore touching it lets it
// pass. A phone number with its country code has 13 digits and is refused, while the local form
// has 11 and passes. Identity terms match as words, so "ninety" does not count as NIN. Length is
// measured after trimming, with 4000 characters still allowed.
TEST(ReplyGuard, RefusesCardNumbersAndAsksForIdentity) {
  constexpr std::string_view kCard = "That looks like a card number. Card details must never go on WhatsApp.";
  constexpr std::string_view kIdentity =
      "Do not ask for ID numbers, BVN, NIN, card details or photos of an ID on WhatsApp. Ask the person to bring them "
      "to the front desk.";
  const struct {
    std::string text;
    std::string_view refusal;  // empty: the reply passes
  } cases[] = {
      {"4111 1111 1111 1111", kCard},
      {"4111-1111-1111-1111", kCard},
      {"card: 4111-1111-1111-1111.", kCard},
      {"4111.1111.1111.1111", ""},
      {"4111  1111  1111  1111", ""},
      {"2348031234567", kCard},
      {"+2348031234567", kCard},
      {"08031234567", ""},
      {"123456789012", ""},
      {"12345678901234567890", ""},
      {"1234567890123", kCard},
      {"1234567890123456789", kCard},
      {"ref A12345678901234", ""},
      {"ref_12345678901234", ""},
      {"12345678901234x", ""},
      {"12 345 678 901 234", kCard},
      {"call 0803 123 4567 today", ""},
      {"Please send your BVN.", kIdentity},
      {"What is your NIN?", kIdentity},
      {"ninety minutes", ""},
      {"Bring your ID card", kIdentity},
      {"Your driver's licence please", kIdentity},
      {"the cvv on the back", kIdentity},
      {"your result is ready", ""},
      {"   ", "Type a reply first."},
      {"", "Type a reply first."},
      {std::string(4001, 'a'), "That reply is too long for WhatsApp."},
      {std::string(4000, 'a'), ""},
      {" " + std::string(4000, 'a') + "\n", ""},
  };
  for (const auto& c : cases) {
    auto guarded = guard_reply(c.text);
    if (c.refusal.empty()) {
      EXPECT_TRUE(guarded) << c.text.substr(0, 40);
    } else {
      // Must stop the test here, because error() may not be read from a result that holds a value.
      ASSERT_FALSE(guarded) << c.text.substr(0, 40);
      EXPECT_EQ(guarded.error(), c.refusal) << c.text.substr(0, 40);
    }
  }
  // Only the ends are trimmed: the double space inside the reply survives, unlike in the booking
  // form's fields.
  EXPECT_EQ(guard_reply("  Your  result is ready \n").value_or(""), "Your  result is ready");
}

}  // namespace
}  // namespace zizo::server::desk::front
