// The front desk over HTTP as its screens send their requests: bookings and
// their status, consents, the WhatsApp requests queued for the sender
// outside, and the reads of bookings, consents, requests, the inbox and its
// threads.

#include "clinic_rows.hpp"
#include "desk_server.hpp"
#include "upper_case.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/testing/log_capture.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Tests compare whole bodies, so the order of the keys counts as well as their values. Booking,
// changing a status and opting out share this answer, which carries no id of what was written.
constexpr std::string_view kFrontDone = R"({"reply":"front","front":{"front_reply":"done"}})";
// A row of another clinic and an id that is not a uuid at all get this same body, so the answer
// does not tell a desk whether the id exists elsewhere.
constexpr std::string_view kFrontGone = R"({"code":"FrontGone","detail":null})";
// The third group must start with 7 (the version) and the fourth with 8, 9, a or b (the variant).
// An id from gen_random_uuid() is version 4 and does not match. It is a bare fragment, to be used
// whole or set into a longer pattern.
constexpr std::string_view kUuidV7 = "[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
// A time as the reads write it.

// The desk's clock: a Monday evening in UTC, already Tuesday at the clinic.
constexpr std::string_view kFrontNow = "2031-03-03T23:30:00Z";

// Text that does not parse fails the test but does not stop it: the expectation is not fatal, so
// value_or supplies the epoch instead of reading an empty result.
std::chrono::system_clock::time_point instant(std::string_view text) {
  auto at = api::rfc3339_instant(text);
  EXPECT_TRUE(at) << text;
  return at.value_or(std::chrono::sys_time<std::chrono::microseconds>{});
}

// The text is parsed once and the result captured, so the server's clock stands still for the
// whole test. The database's now() is not affected and keeps running in real time, which matters
// to rows planted relative to it.
ServerConfig at_clock(std::string_view now) {
  ServerConfig config;
  config.clock = [at = instant(now)] { return at; };
  return config;
}

// The result brings its own quotes and escapes, so format strings put it in a bare {} with no
// quotes round it.
std::string json_text(std::string_view text) { return api::json::to_json(std::string(text)); }

// A clinic with its receptionist signed in at the front desk.
struct Front {
  // Members are initialised in the order they are declared, and the later ones need the earlier:
  // the clinic needs the database, the user needs the clinic, and the token needs the user's id.
  // Keep that order. Two Fronts in one test are two clinics in the same database, each with a
  // server of its own.
  DeskDb& db = DeskDb::shared();
  DeskServer desk{at_clock(kFrontNow)};
  std::string org = db.clinic("Ostrel Diagnostics");
  // Stored untidily on purpose: rows written by this user are expected to carry "Ngozi EZE", with
  // the spaces run together and the first letter raised but the capitals of the surname left
  // alone.
  std::string user = db.person(org, "reception", "ngozi   EZE");
  std::string bearer = desk_token(user);

  // Wraps the payload in the envelope the command endpoint takes. The payload is spliced in as it
  // stands, so it must be one complete JSON object.
  Answered command(std::string_view payload) {
    return desk.command(R"({"command":"front","front":)" + std::string(payload) + "}", bearer);
  }
  // The counterpart of command() for reads: the same splicing, but under the "query" key and sent
  // to the query endpoint.
  Answered query(std::string_view payload) {
    return desk.query(R"({"query":"front","front":)" + std::string(payload) + "}", bearer);
  }

  // Sends every field of the form, blank ones as empty strings instead of leaving the key out, so
  // a test sees how the server treats an empty field. The doubled braces are fmt's escapes for
  // single ones in the JSON.
  Answered book(std::string_view first_name, std::string_view scheduled_at, std::string_view kind = "visit",
                std::string_view phone = "", bool consent = false, std::string_view surname = "",
                std::string_view address = "", std::string_view note = "") {
    return command(
        fmt::format(R"({{"front_command":"book","booking":{{"kind":{},"first_name":{},"surname":{},"phone":{},)"
                    R"("scheduled_at":{},"address":{},"note":{},"consent":{}}}}})",
                    json_text(kind), json_text(first_name), json_text(surname), json_text(phone),
                    json_text(scheduled_at), json_text(address), json_text(note), consent));
  }

  // The clinic's rows of a table as one text, `columns` of each in `order`.
  std::string rows(std::string_view table, std::string_view columns, std::string_view order = "created_at") {
    // Rows come back in PostgreSQL's row notation: a null is nothing between two commas, and a
    // text with spaces stands in double quotes, as in (visit,"ada mary",,t). The coalesce turns
    // "no rows" into an empty text, which is what the "wrote nothing" checks compare with. Table,
    // columns and order go into the SQL unescaped, so pass them text that is valid SQL.
    return db.value(fmt::format("select coalesce(string_agg(row({})::text, ' ' order by {}), '') from public.{}"
                                " where organization_id = $1",
                                columns, order, table),
                    sdb::uuid(org));
  }

  // A booking written as another desk left it; returns its id.
  std::string booking(std::string_view first_name, std::string_view surname, std::string_view scheduled_at,
                      std::string_view status = "booked", std::string_view kind = "visit") {
    // Goes straight to the table, past the form's checks, so a test can plant a time already gone
    // by or a status such as "missed" that the desk's own command refuses to set. An empty surname
    // is stored as null.
    return db.value(
        "insert into public.appointments (id, organization_id, kind, first_name, surname, scheduled_at, status)"
        " values (gen_random_uuid(), $1, $2, $3, $4, $5::timestamptz, $6) returning id",
        sdb::uuid(org), std::string(kind), std::string(first_name), text_or_null(surname), std::string(scheduled_at),
        std::string(status));
  }

  // `templates` is the text of a JSON array, "[]" for none. The phone number id has a random part
  // so that the accounts of different clinics in the shared database do not collide.
  void account(std::string_view status, std::string_view templates) {
    auto made = db.sql(
        "insert into public.whatsapp_accounts (organization_id, waba_id, phone_number_id, status, templates)"
        " values ($1, 'waba', 'pn-' || gen_random_uuid(), $2, $3::jsonb)",
        sdb::uuid(org), std::string(status), std::string(templates));
    EXPECT_TRUE(made) << made.error().message;
  }

  // A conversation with a number; `inbound_ago` an interval, empty for none.
  std::string conversation(std::string_view wa_id, std::string_view profile_name = "",
                           std::string_view last_message_at = "2031-03-03T20:00:00Z", int unread = 0,
                           std::string_view inbound_ago = "") {
    // Two clocks are at work here: last_inbound_at is counted back from the database's now(),
    // while last_message_at is the fixed time given. With no inbound_ago the interval is null, and
    // now() minus null is null, so the conversation has no inbound message at all.
    return db.value(
        "insert into public.whatsapp_conversations (organization_id, wa_id, profile_name, last_inbound_at,"
        " last_message_at, last_preview, unread)"
        " values ($1, $2, $3, now() - $4::interval, $5::timestamptz, 'Thank you', $6::int) returning id",
        sdb::uuid(org), std::string(wa_id), text_or_null(profile_name), text_or_null(inbound_ago),
        std::string(last_message_at), std::to_string(unread));
  }

  // A visit of the clinic, written as registration leaves one; returns its id.
  // A consent's subject is a visit or a person, so the id is above every
  // person's too: a subject never names both.
  std::string visit() {
    // Takes the highest id below 10000000 in either table and adds one: with 41 in patients and 57
    // in patient_profiles the visit becomes 58, with slip F-58. Two empty tables give 1. Ids at or
    // above the bound are left out of the maximum.
    return db.value(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone)"
        " select n, $1, 'F-' || n, 'Ada', 'Obi', '30', 'F', '08031234567'"
        " from (select coalesce(max(id), 0) + 1 as n from (select id from public.patients union all"
        " select id from public.patient_profiles) ids where id < 10000000) next returning id",
        sdb::uuid(org));
  }

  // The null carries its type, so it can stand wherever a text parameter would, also under a cast
  // to interval. Stored values are then null and not '', which the row texts and the JSON answers
  // tell apart.
  static sdb::Param text_or_null(std::string_view text) {
    return text.empty() ? sdb::null(sdb::Type::Text) : sdb::Param{std::string(text), sdb::Type::Text};
  }
};

// Both values pass through json_text, so an empty conversation id or a text of thousands of
// characters still makes a valid payload, and the server's own checks are what the test meets.
std::string reply_of(std::string_view conversation, std::string_view text) {
  return fmt::format(R"({{"front_command":"reply","conversation_id":{},"text":{}}})", json_text(conversation),
                     json_text(text));
}

// The id of a "requested" reply, or the body when it is not one.
std::string requested_id(const Answered& answered) {
  // The match points into answered.body instead of copying it, so the id is turned into a string
  // on return, while the body is still there.
  std::smatch match;
  static const std::regex requested(
      R"re(\{"reply":"front","front":\{"front_reply":"requested","id":"([0-9a-f-]{36})"\}\})re");
  // The pattern has to cover the whole body, so an extra field makes it fail. The id itself is
  // checked loosely, as 36 hex digits or hyphens; tests that care about its version match it
  // against kUuidV7.
  if (answered.status == 200 && std::regex_match(answered.body, match, requested)) return match[1];
  // The angle brackets keep a refusal from being taken for an id, and the body inside them appears
  // in the message of whichever check fails next.
  return "<" + answered.body + ">";
}

// Problems with the form come back with status 200 as a reply of their own, unlike a refusal,
// which is 422. That lets the screen put every message beside its field at once.
TEST(FrontBook, AFormWithProblemsIsAnsweredWithAllOfThemAndWritesNothing) {
  Front f;
  // Three faults in one form: a first name that is blank once trimmed, a time that is not a
  // timestamp, and a kind that differs from "visit" by its capital alone. The problems are
  // expected in the order name, time, kind.
  auto answered = f.book(" ", "tomorrow", "Visit");
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body,
            R"({"reply":"front","front":{"front_reply":"problems","problems":[["firstName","Enter the first name."],)"
            R"(["scheduledAt","Choose a date and time."],["kind","Choose a kind of booking."]]}})");

  // Consent asked for a number WhatsApp cannot reach: only that problem.
  auto landline = f.book("Ada", "2031-03-04T10:00:00+01:00", "visit", "01 234 5678", true);
  EXPECT_EQ(landline.body, R"({"reply":"front","front":{"front_reply":"problems","problems":[["phone",)"
                           R"("That number cannot receive WhatsApp. Check it, or untick the box."]]}})");
  // Checked after both forms, so neither the three-fault form nor the one with the unreachable
  // number may have left a booking or a consent.
  EXPECT_EQ(f.rows("appointments", "id"), "");
  EXPECT_EQ(f.rows("messaging_consents", "id"), "");
}

TEST(FrontBook, WritesTheTidiedBookingWithItsConsentAndLetsTheDatabaseQueueItsEvent) {
  Front f;
  // The account has no templates, yet the booking's event is still expected further down: queuing
  // it does not wait for an approved template.
  f.account("connected", "[]");
  // The time has a space instead of the T, a fraction of a second and an offset of one hour, so
  // 10:30:00.25+01:00 must be stored as 09:30:00.25 UTC. Name, surname and note carry the stray
  // spaces and the line break that tidying has to deal with.
  auto answered = f.book("  ada   mary ", "2031-03-04 10:30:00.25+01:00", "visit", "0803 123 4567", true, " ",
                         "12 Awolowo Rd", "  fasting\n please ");
  EXPECT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.body, kFrontDone);

  // The user's id differs from run to run, so it is compared inside the SQL and shows up as t. The
  // blank surname and the address of a visit come out null, the note is put on one line, and the
  // phone stays as it was typed.
  EXPECT_EQ(
      f.rows("appointments",
             "kind, first_name, surname, phone, scheduled_at at time zone 'UTC', address, note, status,"
             " visit_id, created_by = '" +
                 f.user + "', created_by_name, created_at = updated_at"),
      R"((visit,"ada mary",,"0803 123 4567","2031-03-04 09:30:00.25",,"fasting please",booked,,t,"Ngozi EZE",t))");
  EXPECT_THAT(f.db.value("select id::text from public.appointments where organization_id = $1", sdb::uuid(f.org)),
              MatchesRegex(std::string(kUuidV7)));
  // The consent holds the number in international form, unlike the booking: 0803 123 4567 loses
  // its leading 0 and gains 234, giving 2348031234567. The subject id is empty, because a booking
  // from the form is not yet tied to a patient.
  EXPECT_EQ(f.rows("messaging_consents",
                   "phone, category, status, subject_type, subject_id, wording_version, channel,"
                   " recorded_by_profile_id = '" +
                       f.user + "', recorded_by_name, recorded_at = created_at"),
            "(2348031234567,service,granted,patient,,service-v2,front_desk,t,\"Ngozi EZE\",t)");
  // The event is found through the clinic and its ref compared with the booking's id in SQL. The
  // subquery relies on the clinic having a single booking at this point, so keep this check ahead
  // of the second one.
  EXPECT_EQ(f.rows("whatsapp_events",
                   "kind, ref = (select id::text from public.appointments where organization_id"
                   " = whatsapp_events.organization_id)"),
            "(appointment,t)");

  // A home collection keeps its address; a visit never does.
  f.book("Chidi", "2031-03-05T08:00:00Z", "home_collection", "", false, "Okafor", " 3  Bode  Thomas St ");
  EXPECT_EQ(f.db.value("select address from public.appointments where organization_id = $1 and first_name = 'Chidi'",
                       sdb::uuid(f.org)),
            "3 Bode Thomas St");
}

// The consent and the booking stand or fall together. If the consent outlived a refused booking,
// the clinic would hold a permission with nothing behind it.
TEST(FrontBook, ARefusedInsertTakesTheConsentWithItAndAnswersTheDatabasesMessage) {
  Front f;
  // A rule of this test's own, so that only this booking is refused.
  auto ruled = f.db.sql(
      "do $$ begin alter table public.appointments add constraint front_test_refuse check (note is distinct from"
      " 'refuse me'); exception when duplicate_object then null; end $$");
  ASSERT_TRUE(ruled) << ruled.error().message;
  // Made before the request, so that the line logged while it is handled is captured.
  zizo::testing::LogCapture log;
  auto refused = f.book("Ada", "2031-03-04T10:00:00Z", "visit", "08031234567", true, "", "", "refuse me");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body,
            R"({"code":"FrontRefused","detail":"new row for relation \"appointments\" violates check constraint )"
            R"(\"front_test_refuse\""})");
  EXPECT_TRUE(log.has("front: booking refused: ")) << log.text();
  // The number given was one that can receive WhatsApp and the consent box was ticked, so an empty
  // consent table here comes from the refused booking and not from a problem with the form.
  EXPECT_EQ(f.rows("appointments", "id"), "");
  EXPECT_EQ(f.rows("messaging_consents", "id"), "");
}

// A cancellation is audited and an arrival is not: three changes succeed below, and two audit rows
// are expected.
TEST(FrontSetStatus, ChangesABookingOfTheClinicAndAuditsACancellation) {
  Front f;
  Front other;
  auto ada = f.booking("Ada", "", "2031-03-04T09:00:00Z");
  auto chidi = f.booking("Chidi", "Okafor", "2031-03-04T10:00:00Z", "missed");
  auto theirs = other.booking("Bola", "", "2031-03-04T09:00:00Z");
  auto set = [&](const std::string& id, std::string_view status) {
    return f.command(
        fmt::format(R"({{"front_command":"set_status","id":{},"status":{}}})", json_text(id), json_text(status)));
  };

  // "missed" and "booked" are statuses a row can hold, but a desk may not set them. "Arrived"
  // shows that case counts. The id is good in all four, so the refusal is about the status.
  for (std::string_view status : {"missed", "booked", "Arrived", ""}) {
    auto refused = set(ada, status);
    EXPECT_EQ(refused.status, 422) << status;
    EXPECT_EQ(refused.body, R"({"code":"FrontRefused","detail":"Could not change the booking."})") << status;
  }
  // Here the status is good and the id is at fault. Another clinic's booking and a malformed id
  // get the same answer, and the other clinic's row must still read "booked" afterwards.
  EXPECT_EQ(set(theirs, "arrived").body, kFrontGone);
  EXPECT_EQ(set("not a uuid", "arrived").body, kFrontGone);
  EXPECT_EQ(other.rows("appointments", "status"), "(booked)");

  // An id in capitals names the same booking, since uuids do not differ by case. Ada then goes
  // from arrived to cancelled, and Chidi from missed to cancelled, so neither status bars a
  // cancellation.
  EXPECT_EQ(set(upper_case(ada), "arrived").body, kFrontDone);
  EXPECT_EQ(set(ada, "cancelled").body, kFrontDone);
  EXPECT_EQ(set(chidi, "cancelled").body, kFrontDone);
  EXPECT_EQ(f.rows("appointments", "first_name, status", "first_name"), "(Ada,cancelled) (Chidi,cancelled)");
  // The audit entry is filed under the organisation and not the booking, so entity_id equals the
  // clinic's id and the person is known by the label alone. With no surname the label is just
  // "Ada", with no space after it.
  EXPECT_EQ(f.rows("audit_log",
                   "action, entity_type, entity_id = organization_id::text, entity_label, actor_id = '" + f.user +
                       "', actor_name, origin, before, after, reason, reverses_id",
                   "entity_label"),
            R"((appointment.cancelled,organization,t,Ada,t,"Ngozi EZE",cloud,,,,) )"
            R"((appointment.cancelled,organization,t,"Chidi Okafor",t,"Ngozi EZE",cloud,,,,))");
}

// The cancellation outranks its audit entry: when the entry cannot be written the desk still hears
// "done", and the failure goes to the log, naming the action and the clinic.
TEST(FrontSetStatus, AnAuditTheDatabaseRefusesLeavesTheCancellationInPlace) {
  Front f;
  // Matches the label made of first name and surname, "Refuse Me", which the booking below is
  // given. Like the rule on bookings, it outlives this test, so other tests must not use that name
  // for someone they cancel.
  auto ruled = f.db.sql(
      "do $$ begin alter table public.audit_log add constraint front_test_refuse check (entity_label is distinct"
      " from 'Refuse Me'); exception when duplicate_object then null; end $$");
  ASSERT_TRUE(ruled) << ruled.error().message;
  auto id = f.booking("Refuse", "Me", "2031-03-04T09:00:00Z");
  zizo::testing::LogCapture log;
  auto answered = f.command(fmt::format(R"({{"front_command":"set_status","id":"{}","status":"cancelled"}})", id));
  EXPECT_EQ(answered.body, kFrontDone);
  EXPECT_EQ(f.rows("appointments", "status"), "(cancelled)");
  EXPECT_EQ(f.rows("audit_log", "id"), "");
  // The message is matched up to the colon, leaving the database's own wording free. The count
  // also catches the same failure being logged twice.
  EXPECT_EQ(log.count("front: could not record appointment.cancelled for " + f.org + ": "), 1) << log.text();
}

TEST(FrontRequests, QueueOnlyForTheClinicsOwnBookingsAndConversations) {
  Front f;
  Front other;
  auto booking = f.booking("Ada", "", "2031-03-04T09:00:00Z");
  auto conversation = f.conversation("2348031234567");
  auto theirs = other.conversation("2348031234567");
  auto their_booking = other.booking("Bola", "", "2031-03-04T09:00:00Z");
  // A report names the clinic's visit of the slip typed, as the clinic holds
  // it; another clinic's slip names none of this clinic's.
  auto visit = f.db.value(
      "update public.patients set slip_number = 'OSR-0012-' || id where id = $1::bigint returning slip_number",
      f.visit());
  auto their_slip = other.db.value(
      "update public.patients set slip_number = 'OSR-0013-' || id where id = $1::bigint returning slip_number",
      other.visit());

  // A blank id is told which thing is missing, while an id that names nothing of this clinic is
  // gone. The send_report cases also fix the order of checks: with another clinic's conversation
  // and slip "12" the answer is about the conversation, so that is settled before the slip is
  // looked up.
  const struct {
    std::string payload;
    std::string body;
  } refusals[] = {
      {R"({"front_command":"send_confirmation","appointment_id":"   "})",
       R"({"code":"FrontRefused","detail":"Which booking is missing."})"},
      {R"({"front_command":"send_confirmation","appointment_id":")" + their_booking + R"("})", std::string(kFrontGone)},
      {R"({"front_command":"send_confirmation","appointment_id":"nope"})", std::string(kFrontGone)},
      {R"({"front_command":"mark_read","conversation_id":" "})",
       R"({"code":"FrontRefused","detail":"Which conversation is missing."})"},
      {R"({"front_command":"mark_read","conversation_id":")" + theirs + R"("})", std::string(kFrontGone)},
      {R"({"front_command":"send_report","conversation_id":")" + conversation + R"(","slip_number":" "})",
       R"({"code":"FrontRefused","detail":"Enter the slip number of the visit."})"},
      {R"({"front_command":"send_report","conversation_id":"","slip_number":"12"})",
       R"({"code":"FrontRefused","detail":"Which conversation is missing."})"},
      {R"({"front_command":"send_report","conversation_id":")" + theirs + R"(","slip_number":"12"})",
       std::string(kFrontGone)},
      {R"({"front_command":"send_report","conversation_id":")" + conversation + R"(","slip_number":")" + their_slip +
           R"("})",
       R"({"code":"FrontRefused","detail":"No visit of this clinic has that slip number."})"},
      {reply_of(theirs, "Your result is ready."), std::string(kFrontGone)},
      {reply_of("", "Your result is ready."), R"({"code":"FrontRefused","detail":"Which conversation is missing."})"},
  };
  for (const auto& r : refusals) {
    auto answered = f.command(r.payload);
    EXPECT_EQ(answered.status, 422) << r.payload;
    EXPECT_EQ(answered.body, r.body) << r.payload;
  }
  // Both clinics are checked, since a request aimed at the other clinic's rows could otherwise
  // have been queued there unnoticed.
  EXPECT_EQ(f.rows("whatsapp_requests", "id"), "");
  EXPECT_EQ(other.rows("whatsapp_requests", "id"), "");

  // Sent in capitals, while the payload expected below has the id as the database writes it, in
  // small letters. What is queued is therefore the clinic's own spelling and not the desk's.
  auto confirmation = requested_id(
      f.command(R"({"front_command":"send_confirmation","appointment_id":")" + upper_case(booking) + R"("})"));
  auto read_mark = requested_id(
      f.command(R"({"front_command":"mark_read","conversation_id":")" + upper_case(conversation) + R"("})"));
  // Typed in small letters, with spaces about it.
  std::string typed = visit;
  // The cast to unsigned char is needed because std::tolower is undefined for a negative value,
  // which a plain char can hold.
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto report = requested_id(f.command(R"({"front_command":"send_report","conversation_id":")" + conversation +
                                       R"(","slip_number":" )" + typed + R"( "})"));
  EXPECT_THAT(confirmation, MatchesRegex(std::string(kUuidV7)));
  // Version 7 ids begin with their time, so ordering by id gives the order of sending. The
  // payload's keys are in jsonb's order, shorter names first (visitId, slipNumber,
  // conversationId), and its quotes are doubled because the row notation quotes the whole column.
  EXPECT_EQ(
      f.rows("whatsapp_requests",
             "kind, payload, requested_by = '" + f.user +
                 "', requested_by_name, status, result, message_id, processed_at,"
                 " requested_at = created_at and created_at = updated_at",
             "id"),
      fmt::format(R"((appointment_confirmation,"{{""appointmentId"": ""{}""}}",t,"Ngozi EZE",pending,,,,t) )"
                  R"((mark_read,"{{""conversationId"": ""{}""}}",t,"Ngozi EZE",pending,,,,t) )"
                  R"((send_report,"{{""visitId"": ""{}"", ""slipNumber"": ""{}"", ""conversationId"": ""{}""}}",t,)"
                  R"("Ngozi EZE",pending,,,,t))",
                  booking, conversation, visit.substr(visit.rfind('-') + 1), visit, conversation));
  // One event per request, with the request's id both as ref and inside the dedupe key. Sorting by
  // ref keeps the order of sending here too.
  EXPECT_EQ(f.rows("whatsapp_events", "kind, ref, dedupe_key", "ref"),
            fmt::format("(request,{0},request:{0}) (request,{1},request:{1}) (request,{2},request:{2})", confirmation,
                        read_mark, report));

  // The desk follows a request by its id.
  EXPECT_EQ(f.query(R"({"front_query":"request","id":")" + upper_case(report) + R"("})").body,
            R"({"answer":"front","front":{"front_answer":"request","status":"pending","result":null}})");
  // Stands in for the sender outside, which would set the outcome; the next query must show the
  // new status and the reason.
  f.db.sql("update public.whatsapp_requests set status = 'failed', result = 'Window closed' where id = $1",
           sdb::uuid(read_mark));
  EXPECT_EQ(f.query(R"({"front_query":"request","id":")" + read_mark + R"("})").body,
            R"({"answer":"front","front":{"front_answer":"request","status":"failed","result":"Window closed"}})");
  // Following an unknown or malformed id is not an error: the answer keeps its shape with both
  // fields null. Another clinic's request, asked for just after, reads exactly the same.
  for (const auto& unknown : {std::string("not a uuid"), f.db.new_uuid()})
    EXPECT_EQ(f.query(R"({"front_query":"request","id":")" + unknown + R"("})").body,
              R"({"answer":"front","front":{"front_answer":"request","status":null,"result":null}})");
  EXPECT_EQ(other.query(R"({"front_query":"request","id":")" + report + R"("})").body,
            R"({"answer":"front","front":{"front_answer":"request","status":null,"result":null}})");
}

TEST(FrontReply, GuardsTheTextAndListsTheQueuedReplyInItsThread) {
  Front f;
  Front other;
  // The last inbound message is an hour old by the database's clock, which is why the thread below
  // is expected to have its window open.
  auto conversation = f.conversation("2348031234567", "Ada", "2031-03-03T20:00:00Z", 2, "1 hour");

  // These texts are refused for what they say, in a conversation that is the clinic's own. The
  // first is caught by its digits, the second by what it asks for, the third is blank once
  // trimmed, and the last has 4001 characters.
  const struct {
    std::string text;
    std::string detail;
  } refusals[] = {
      {"4111 1111 1111 1111", "That looks like a card number. Card details must never go on WhatsApp."},
      {"Please send your BVN.",
       "Do not ask for ID numbers, BVN, NIN, card details or photos of an ID on WhatsApp. Ask the person to bring "
       "them to the front desk."},
      {"  ", "Type a reply first."},
      {std::string(4001, 'a'), "That reply is too long for WhatsApp."},
  };
  for (const auto& r : refusals) {
    auto answered = f.command(reply_of(conversation, r.text));
    EXPECT_EQ(answered.status, 422) << r.text.substr(0, 30);
    EXPECT_EQ(answered.body, R"({"code":"FrontRefused","detail":)" + json_text(r.detail) + "}") << r.text.substr(0, 30);
  }

  // The same text is sent twice and must make two requests, so an identical reply is not dropped
  // as a duplicate. The spaces at the ends are trimmed, but the double space inside is kept.
  auto first = requested_id(f.command(reply_of(upper_case(conversation), "  Your  result is ready. ")));
  auto second = requested_id(f.command(reply_of(conversation, "  Your  result is ready. ")));
  EXPECT_THAT(first, MatchesRegex(std::string(kUuidV7)));
  EXPECT_NE(first, second);
  // Puts a full second between the two replies, so that their order in the pending list does not
  // hang on how quickly they were sent.
  f.db.sql("update public.whatsapp_requests set requested_at = requested_at - interval '1 second' where id = $1",
           sdb::uuid(first));

  auto thread = f.query(R"({"front_query":"thread","id":")" + upper_case(conversation) + R"("})");
  EXPECT_EQ(thread.status, 200) << thread.body;
  // The pattern passes through fmt first: \{{ becomes \{, a literal brace to the regex. Numbered
  // arguments let the time fragment {3} serve both replies. The messages list is empty because a
  // queued reply sits under "pending" and is not yet a message.
  EXPECT_THAT(thread.body,
              MatchesRegex(fmt::format(
                  R"(\{{"answer":"front","front":\{{"front_answer":"thread","thread":\{{"conversation":\{{"id":"{0}",)"
                  R"("wa_id":"2348031234567","profile_name":"Ada","last_message_at":"2031-03-03T20:00:00.000Z",)"
                  R"("last_preview":"Thank you","unread":2\}},"window_open":true,"consent":null,"messages":\[\],)"
                  R"("pending":\[\{{"id":"{1}","text":"Your  result is ready.","requested_at":"{3}",)"
                  R"("requested_by_name":"Ngozi EZE","status":"pending","result":null\}},)"
                  R"(\{{"id":"{2}","text":"Your  result is ready.","requested_at":"{3}",)"
                  R"("requested_by_name":"Ngozi EZE","status":"pending","result":null\}}\]\}}\}}\}})",
                  conversation, first, second, kMillisTime)));

  // Done replies leave the list; failed ones stay.
  f.db.sql("update public.whatsapp_requests set status = 'done' where id = $1", sdb::uuid(first));
  // The failed reply has to remain with its reason, so that the desk can see it did not go out.
  // The first one, now done, must vanish from the thread entirely.
  f.db.sql("update public.whatsapp_requests set status = 'failed', result = 'Window closed' where id = $1",
           sdb::uuid(second));
  auto later = f.query(R"({"front_query":"thread","id":")" + conversation + R"("})");
  EXPECT_THAT(later.body, HasSubstr(R"("status":"failed","result":"Window closed"}])"));
  EXPECT_THAT(later.body, Not(HasSubstr(first)));

  EXPECT_EQ(other.command(reply_of(conversation, "Your result is ready.")).body, kFrontGone);
  auto theirs = other.query(R"({"front_query":"thread","id":")" + conversation + R"("})");
  // Reading another clinic's thread is refused in a sentence of its own, whereas replying to it,
  // just above, answers that it is gone.
  EXPECT_EQ(theirs.status, 422);
  EXPECT_EQ(theirs.body, R"({"code":"FrontRefused","detail":"That conversation is not in this clinic."})");
}

TEST(FrontBookings, TheClinicsDayStartsAtItsOwnMidnightAndOffersAnApprovedConfirmation) {
  Front f;  // its clock reads 23:30 UTC on Monday 3 March: Tuesday already at the clinic
  // One template is approved and the one for home collections is absent. That difference is what
  // sets "offer" to true or false in the rows below.
  f.account("connected", R"([{"name":"ostrel_appointment_confirmed","status":"APPROVED"}])");
  f.db.sql("update public.organizations set phone = '0803 000 1111' where id = $1", sdb::uuid(f.org));
  // 23:30 UTC on Monday is 12:30 AM on Tuesday at the clinic, an hour ahead. It is also the very
  // moment the desk's clock shows, so it is not in the past.
  EXPECT_EQ(f.book("Ada", "2031-03-03T23:30:00Z").body, kFrontDone);
  EXPECT_EQ(
      f.book("Chidi", "2031-03-04T23:00:00+01:00", "home_collection", "", false, "Okafor", "3 Bode Thomas St").body,
      kFrontDone);
  auto cancelled = f.booking("Bola", "", "2031-03-04T12:00:00Z", "cancelled");
  // These two sit on either side of the clinic's Tuesday, which runs from 23:00 UTC on the 3rd up
  // to 23:00 UTC on the 4th. One second before the start belongs to Monday, and the end itself
  // already to Wednesday.
  f.booking("Yesterday", "", "2031-03-03T22:59:59Z");
  f.booking("Tomorrow", "", "2031-03-04T23:00:00Z");
  auto ada = f.db.value("select id::text from public.appointments where first_name = 'Ada' and organization_id = $1",
                        sdb::uuid(f.org));
  auto chidi = f.db.value(
      "select id::text from public.appointments where first_name = 'Chidi' and organization_id = $1", sdb::uuid(f.org));

  auto today = f.query(R"({"front_query":"bookings","range":"today"})");
  EXPECT_EQ(today.status, 200) << today.body;
  // Rows follow the time of the booking and not the order of writing, so Bola at 1:00 PM stands
  // between Ada and Chidi. A cancelled booking is still listed but has no preview. "offer" goes by
  // the template for the kind: Bola's is true although cancelled, and Chidi's is false although a
  // preview is shown.
  EXPECT_EQ(
      today.body,
      fmt::format(R"({{"answer":"front","front":{{"front_answer":"bookings","bookings":{{"rows":[)"
                  R"({{"id":"{0}","kind":"visit","first_name":"Ada","surname":null,"phone":null,"address":null,)"
                  R"("note":null,"status":"booked","time_label":"12:30 AM","when_label":"Tue 4 Mar, 12:30 AM",)"
                  R"("preview":{{"template":"ostrel_appointment_confirmed","text":"Hello Ada, your appointment at )"
                  R"(Ostrel Diagnostics is confirmed for Tue 4 Mar, 12:30 AM. Please arrive 10 minutes early. To )"
                  R"(change it, call 0803 000 1111 or reply to this message."}},"offer":true}},)"
                  R"({{"id":"{2}","kind":"visit","first_name":"Bola","surname":null,"phone":null,"address":null,)"
                  R"("note":null,"status":"cancelled","time_label":"1:00 PM","when_label":"Tue 4 Mar, 1:00 PM",)"
                  R"("preview":null,"offer":true}},)"
                  R"({{"id":"{1}","kind":"home_collection","first_name":"Chidi","surname":"Okafor","phone":null,)"
                  R"("address":"3 Bode Thomas St","note":null,"status":"booked","time_label":"11:00 PM",)"
                  R"("when_label":"Tue 4 Mar, 11:00 PM","preview":{{"template":"ostrel_home_collection","text":)"
                  R"("Hello Chidi, a Ostrel Diagnostics staff member will visit for sample collection on Tue 4 Mar, )"
                  R"(11:00 PM. They will call this number before arriving."}},"offer":false}}],)"
                  R"("clinic":"Ostrel Diagnostics"}}}}}})",
                  ada, chidi, cancelled));

  // Pulls the first names out of the answer in the order listed, joined by spaces. The body is
  // kept in a variable because the regex iterators point into it.
  auto names = [&](std::string_view range) {
    auto body = f.query(fmt::format(R"({{"front_query":"bookings","range":"{}"}})", range)).body;
    std::string out;
    static const std::regex first_name(R"re("first_name":"([^"]*)")re");
    for (std::sregex_iterator it(body.begin(), body.end(), first_name), end; it != end; ++it)
      out += (out.empty() ? "" : " ") + (*it)[1].str();
    return out;
  };
  EXPECT_EQ(names("tomorrow"), "Tomorrow");
  // The week runs forward from today: the booking named "Yesterday" falls on the Monday of the
  // same calendar week and is still left out.
  EXPECT_EQ(names("week"), "Ada Bola Chidi Tomorrow");

  // Without an account nothing is offered; another clinic sees none of it.
  Front other;
  EXPECT_EQ(other.query(R"({"front_query":"bookings","range":"week"})").body,
            R"({"answer":"front","front":{"front_answer":"bookings","bookings":{"rows":[],)"
            R"("clinic":"Ostrel Diagnostics"}}})");
}

// The desk's clock stands at 23:30, so 22:30 is exactly one hour back and is accepted, while one
// millisecond earlier is refused. The limit itself counts as in time.
TEST(FrontBookings, ABookingHourAgoByTheDesksClockIsStillTaken) {
  Front f;
  EXPECT_EQ(f.book("Ada", "2031-03-03T22:30:00Z").body, kFrontDone);
  EXPECT_EQ(f.book("Ada", "2031-03-03T22:29:59.999Z").body,
            R"({"reply":"front","front":{"front_reply":"problems","problems":[["scheduledAt",)"
            R"("That time has already passed."]]}})");
}

TEST(FrontConsents, AreRecordedReadAndWithdrawnByOptOut) {
  Front f;
  Front other;
  auto consent_for = [](Front& desk, std::string_view phone) {
    return desk.query(fmt::format(R"({{"front_query":"consent_for","phone":{}}})", json_text(phone))).body;
  };
  auto consent = [](std::string_view service) {
    return fmt::format(R"({{"answer":"front","front":{{"front_answer":"consent","service":{}}}}})", service);
  };
  EXPECT_EQ(consent_for(f, "0803 123 4567"), consent("null"));
  // A number that cannot be used is answered with written:false and not with a refusal, so the
  // desk learns that nothing was recorded.
  EXPECT_EQ(f.command(R"({"front_command":"record_consent","phone":"123"})").body,
            R"({"reply":"front","front":{"front_reply":"consent_recorded","written":false}})");
  auto visit = f.visit();
  EXPECT_EQ(
      f.command(R"({"front_command":"record_consent","phone":"+234 803 123 4567","subject_id":")" + visit + R"("})")
          .body,
      R"({"reply":"front","front":{"front_reply":"consent_recorded","written":true}})");
  // Recorded as +234 803 123 4567 and asked for as 08031234567: both spellings come down to one
  // stored number, so the consent is found. The other clinic, asking with the same number, must
  // find nothing.
  EXPECT_EQ(consent_for(f, "08031234567"), consent(R"("granted")"));
  EXPECT_EQ(consent_for(f, "123"), consent("null"));
  EXPECT_EQ(consent_for(other, "08031234567"), consent("null"));

  auto ada = f.conversation("2348031234567", "Ada");
  auto nameless = f.conversation("447700900123");
  // Has no digits to make a phone number of, so it tries the opt-out where there is no number to
  // withdraw consent for.
  auto no_digits = f.conversation("status-broadcast");
  EXPECT_EQ(other.command(R"({"front_command":"opt_out","conversation_id":")" + ada + R"("})").body, kFrontGone);
  EXPECT_EQ(f.command(R"({"front_command":"opt_out","conversation_id":""})").body, kFrontGone);
  for (const auto& id : {upper_case(ada), nameless, no_digits})
    EXPECT_EQ(f.command(R"({"front_command":"opt_out","conversation_id":")" + id + R"("})").body, kFrontDone);

  // Rows written together can share a recorded_at, so ctid, the row's place in the table, settles
  // their order. An opt-out adds three withdrawals, one per category, beside the earlier grant,
  // which is kept. The other two conversations leave no consent row, though their opt-outs were
  // answered as done.
  EXPECT_EQ(f.rows("messaging_consents", "phone, category, status, subject_type, subject_id, wording_version, channel",
                   "recorded_at, ctid"),
            "(2348031234567,service,granted,patient," + visit +
                ",service-v2,staff) "
                "(2348031234567,service,withdrawn,patient,,service-v2,staff) "
                "(2348031234567,marketing,withdrawn,patient,,marketing-v1,staff) "
                "(2348031234567,referrer,withdrawn,patient,,referrer-v1,staff)");
  EXPECT_EQ(consent_for(f, "0803 123 4567"), consent(R"("withdrawn")"));
  // All three opt-outs are audited, also those that wrote no consent. The label is the profile
  // name, or a plus sign and the wa_id when there is no name, whether or not that is a number.
  EXPECT_EQ(f.rows("audit_log", "action, entity_label", "created_at, ctid"),
            R"((whatsapp.consent_withdrawn,Ada) (whatsapp.consent_withdrawn,+447700900123) )"
            R"((whatsapp.consent_withdrawn,+status-broadcast))");
}

// A consent names its subject only when that is a visit or a person of the
// caller's own clinic: another clinic's id, or one of nothing, is gone and
// nothing is written.
TEST(FrontConsents, TheSubjectIsAVisitOrPersonOfTheClinic) {
  Front f;
  Front other;
  auto consent = [&](const std::string& subject) {
    return f.command(R"({"front_command":"record_consent","phone":"08031234567","subject_id":)" + json_text(subject) +
                     "}");
  };
  // Numbers a person the way Front::visit numbers a visit, above the ids of both tables, so that a
  // fresh id belongs to just one of them unless a test arranges otherwise.
  auto person_of = [&](Front& desk) {
    return desk.db.value(
        "insert into public.patient_profiles (id, organization_id, first_name, surname, phone, mrn)"
        " select n, $1, 'Ada', 'Obi', '08031234567', 'F-' || n from (select coalesce(max(id), 0) + 1 as n"
        " from (select id from public.patients union all select id from public.patient_profiles) ids"
        " where id < 10000000) next returning id",
        sdb::uuid(desk.org));
  };
  auto own_person = person_of(f);
  auto own_visit = f.visit();
  // Four ways for a subject not to be the clinic's: another clinic's visit, another clinic's
  // person, a number with no row, and text that is not a number.
  for (const auto& subject : {other.visit(), person_of(other), std::string("99999999999"), std::string("walk-in")}) {
    auto answered = consent(subject);
    EXPECT_EQ(answered.status, 422) << subject;
    EXPECT_EQ(answered.body, kFrontGone) << subject;
  }
  constexpr std::string_view kWritten =
      R"({"reply":"front","front":{"front_reply":"consent_recorded","written":true}})";
  for (const auto& subject : {own_visit, own_person}) EXPECT_EQ(consent(subject).body, kWritten) << subject;
  // The requests did not say which kind they meant. The kind was worked out from the table that
  // holds the id, which is possible because each id is in one of them.
  EXPECT_EQ(f.rows("messaging_consents", "subject_id, subject_kind", "recorded_at, ctid"),
            "(" + own_visit + ",visit) (" + own_person + ",person)");
  EXPECT_EQ(other.rows("messaging_consents", "subject_id"), "");

  // A person whose number is also another patient's visit: the consent names
  // the one the desk says, and is not guessed when the desk does not say.
  auto shared = person_of(f);
  // Gives a visit the id the person already has, making the clash that the other helpers avoid.
  // The assertion stops the test if the insert fails, since without the clash the answers below
  // would prove nothing.
  ASSERT_EQ(f.db.value("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex,"
                       " phone) values ($2::bigint, $1, 'F-' || $2, 'Bola', 'Ade', '40', 'M', '08039999999')"
                       " returning id",
                       sdb::uuid(f.org), shared),
            shared);
  // `kind` goes in as raw JSON, so a caller passes null bare and a text with its quotes included.
  auto said = [&](std::string_view kind) {
    return f.command(fmt::format(R"({{"front_command":"record_consent","phone":"08031234567","subject_id":{},)"
                                 R"("subject_kind":{}}})",
                                 json_text(shared), kind));
  };
  EXPECT_EQ(said("null").body,
            R"({"code":"FrontRefused","detail":"That number is both a visit's and a person's: say which one the )"
            R"(consent is for."})");
  EXPECT_EQ(said(R"("person")").body, kWritten);
  EXPECT_EQ(said(R"("visit")").body, kWritten);
  // The refused request with no kind left no row. The two that named one are both stored under the
  // same subject id, told apart by subject_kind.
  EXPECT_EQ(f.rows("messaging_consents", "subject_id, subject_kind", "recorded_at, ctid"),
            "(" + own_visit + ",visit) (" + own_person + ",person) (" + shared + ",person) (" + shared + ",visit)");
  // A kind the clinic holds no row of under that number is gone.
  EXPECT_EQ(f.command(R"({"front_command":"record_consent","phone":"08031234567","subject_id":)" +
                      json_text(own_person) + R"(,"subject_kind":"visit"})")
                .body,
            kFrontGone);
}

TEST(FrontInbox, ListsTheNewestConversationsOfAConnectedNumber) {
  Front f;
  // The older conversation is written first and has the lower number, so a list in order of
  // writing would come out the wrong way round. The unread counts, 2 and 1, add up to the 3 that
  // the version answer expects.
  auto older = f.conversation("2348031234567", "Ada", "2031-03-03T20:00:00.125Z", 2);
  auto newer = f.conversation("2348051234567", "", "2031-03-03T21:00:00Z", 1);
  const std::string version = R"({"answer":"front","front":{"front_answer":"version","newest":)"
                              R"("2031-03-03T21:00:00.000Z","unread":3}})";
  const std::string empty = R"({"answer":"front","front":{"front_answer":"inbox","inbox":{"connected":false,)"
                            R"("conversations":[]}}})";

  // The clinic already has two conversations, yet the inbox is empty until an account is
  // connected. An account marked disconnected gives the same answer as no account at all.
  EXPECT_EQ(f.query(R"({"front_query":"inbox"})").body, empty);  // no account
  f.account("disconnected", "[]");
  EXPECT_EQ(f.query(R"({"front_query":"inbox","range":"today"})").body, empty);
  f.db.sql("update public.whatsapp_accounts set status = 'connected' where organization_id = $1", sdb::uuid(f.org));
  // A front_query that is not a text is answered with the inbox instead of an error.
  EXPECT_EQ(
      f.query(R"({"front_query":3})").body,
      fmt::format(R"({{"answer":"front","front":{{"front_answer":"inbox","inbox":{{"connected":true,)"
                  R"("conversations":[{{"id":"{}","wa_id":"2348051234567","profile_name":null,)"
                  R"("last_message_at":"2031-03-03T21:00:00.000Z","last_preview":"Thank you","unread":1}},)"
                  R"({{"id":"{}","wa_id":"2348031234567","profile_name":"Ada",)"
                  R"("last_message_at":"2031-03-03T20:00:00.125Z","last_preview":"Thank you","unread":2}}]}}}}}})",
                  newer, older));
  // Gives the newest message time and the sum of unread messages, without any conversations. For a
  // clinic that has none, the time is null and the sum 0, not null.
  EXPECT_EQ(f.query(R"({"front_query":"version"})").body, version);
  Front other;
  EXPECT_EQ(other.query(R"({"front_query":"version"})").body,
            R"({"answer":"front","front":{"front_answer":"version","newest":null,"unread":0}})");
}

TEST(FrontThread, ShowsTheNewest200MessagesOldestFirstAndTheReplyWindow) {
  Front f;
  // Planted exactly 24 hours back, and a little more by the time the query runs, so the window
  // must be closed.
  auto conversation = f.conversation("2348031234567", "Ada", "2031-03-03T20:00:00Z", 0, "24 hours");
  // Message n is dated n minutes after midnight, so number and time vouch for each other: message
  // 51 is at 00:51. Of the 250, the newest 200 are 51 to 250.
  auto made = f.db.sql(
      "insert into public.whatsapp_messages (organization_id, conversation_id, wa_id, direction, kind, body, status,"
      " created_at) select $1, $2, '2348031234567', 'in', 'text', 'message ' || n, 'received',"
      " timestamptz '2031-03-01T00:00:00Z' + n * interval '1 minute' from generate_series(1, 250) n",
      sdb::uuid(f.org), sdb::uuid(conversation));
  ASSERT_TRUE(made) << made.error().message;
  auto thread = f.query(R"({"front_query":"thread","id":")" + conversation + R"("})").body;
  EXPECT_THAT(thread, HasSubstr(R"("window_open":false,"consent":null,"messages":[{"id":")"));
  EXPECT_THAT(thread, HasSubstr(R"(,"direction":"in","body":"message 51","status":"received","error":null,)"
                                R"("created_at":"2031-03-01T00:51:00.000Z","created_by_name":null},)"));
  EXPECT_THAT(thread, HasSubstr(R"("body":"message 250",)"));
  EXPECT_THAT(thread, Not(HasSubstr(R"("body":"message 50",)")));
  // Counts objects by their opening braces. This holds because the message bodies have no braces,
  // the consent is null and nothing is pending; adding any of these to the test would upset the
  // count.
  EXPECT_EQ(std::count(thread.begin(), thread.end(), '{') - 4, 200);  // the answer's own four objects, then messages

  // The open side of the 24-hour limit, with a minute to spare so that the time the test itself
  // takes does not close the window.
  auto open = f.conversation("2348051234567", "", "2031-03-03T20:00:00Z", 0, "23 hours 59 minutes");
  EXPECT_THAT(f.query(R"({"front_query":"thread","id":")" + open + R"("})").body, HasSubstr(R"("window_open":true,)"));
}

}  // namespace
}  // namespace zizo::server::desk
