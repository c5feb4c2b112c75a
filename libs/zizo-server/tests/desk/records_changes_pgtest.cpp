// The records commands that change a patient or queue work over HTTP: the
// patient edit with its masked contact audit, the debt call log and the
// payment reminder, with the refusals a desk may meet.

#include "records_clinic.hpp"
#include "said.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

// Sends patient edits, call logs and reminders to a desk server as a receptionist, then checks
// both the exact answer and the rows left behind. The builders below turn their arguments into
// request bodies, and RecordsClinic plants the visits they act on. Tests share one database, so
// each makes its own clinics and reads back by the clinic's id or by ids it was given. The form's
// defaults repeat the name, age and phone of a planted visit, so a test names just the fields it
// wants to change.
struct RecordsEditForm {
  std::string first_name = "Ada";
  std::string surname = "Obi";
  std::string age = "34y";
  std::string phone = "08031234567";
  // A planted visit has no e-mail, and sending this empty text for it does not count as a contact
  // change.
  std::string email;
  std::string middle_name;
};

// Sends the whole form each time, so a field left at its default is written as well, not skipped.
// The fields a test cannot set are fixed here.
std::string edit_patient(std::int64_t patient_id, const RecordsEditForm& f) {
  return records_command({{"records_command", "edit_patient"},
                          {"edit", json::Object{{"patient_id", patient_id},
                                                {"first_name", f.first_name},
                                                {"surname", f.surname},
                                                {"middle_name", f.middle_name},
                                                {"age", f.age},
                                                {"sex", "Female"},
                                                {"phone", f.phone},
                                                {"email", f.email},
                                                {"address", ""},
                                                {"referred_by", ""},
                                                {"referring_facility", ""}}}});
}

// The visit id travels as text, and a promised amount is in kobo. The optional fields default to
// JSON null; they are JSON values rather than strings so that a test can send a number, a text or
// null.
std::string log_call(std::string_view visit_id, std::string_view outcome, json::Value amount = nullptr,
                     json::Value promised_on = nullptr, json::Value note = nullptr) {
  return records_command({{"records_command", "log_call"},
                          {"call", json::Object{{"visit_id", visit_id},
                                                {"outcome", outcome},
                                                {"promised_amount", std::move(amount)},
                                                {"promised_on", std::move(promised_on)},
                                                {"note", std::move(note)}}}});
}

std::string remind(std::string_view visit_id) {
  return records_command({{"records_command", "remind"}, {"visit_id", visit_id}});
}

constexpr std::string_view kRecordsDone = R"({"reply":"records","records":{"records_reply":"done"}})";
// Given both for an id that does not exist and for a visit of another clinic, so the desk cannot
// tell the two apart.
constexpr std::string_view kRecordsGone =
    R"({"code":"RecordsGone","detail":"This patient was changed or removed by someone else. Refresh the patients list."})";

// Two visits share one profile. Editing the first changes its own phone and the profile's, while
// the second visit keeps the number it was registered with. The audit entry holds just the last
// two digits of each number: 67 before and 99 after.
TEST(RecordsPatientEdit, APhoneChangeReachesTheVisitAndThePersonOnlyAndIsAuditedMasked) {
  DeskServer desk;
  RecordsClinic c;
  auto profile = c.profile();
  auto visit = c.visit({.profile = profile});
  auto other_visit = c.visit({.profile = profile});
  auto token = desk_token(c.reception);

  EXPECT_EQ(said(desk.command(edit_patient(987654321, {}), token)), said(422, kRecordsGone));
  EXPECT_EQ(said(desk.command(edit_patient(id_of(visit), {.phone = "08031234599"}), token)), said(200, kRecordsDone));
  // RecordsClinic::value binds the clinic's id as $1 for every query, and PostgreSQL refuses a
  // value the statement has no place for. The condition on $1 is there to use it up; the rows are
  // picked by their ids.
  EXPECT_EQ(c.value(fmt::format("select concat_ws('|', v.phone, o.phone, p.phone, p.updated_at is not null)"
                                " from public.patients v, public.patients o, public.patient_profiles p"
                                " where v.id = {} and o.id = {} and p.id = {} and $1::uuid is not null",
                                visit, other_visit, profile)),
            "08031234599|08031234567|08031234599|t");
  // There is no ordering because a single entry is expected. The refused edit above must not have
  // left one, or it would show up as a second line.
  EXPECT_EQ(c.value("select string_agg(concat_ws('|', action, entity_type, entity_id, entity_label, before::text,"
                    " after::text, actor_name), E'\\n') from public.audit_log where organization_id = $1"),
            fmt::format("patient.contact_changed|patient|{}|Ada Obi|{{\"phone\": \"ending 67\"}}|"
                        "{{\"phone\": \"ending 99\"}}|Tunde Bello",
                        visit));
}

TEST(RecordsPatientEdit, RefusalsAndWhatIsNotAudited) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic elsewhere("Elsewhere Labs");
  auto visit = id_of(c.visit());
  auto theirs = id_of(elsewhere.visit());
  auto token = desk_token(c.reception);
  const std::string needed = records_refused("First name, surname, age and phone are all needed.");
  struct Case {
    RecordsEditForm form;
    std::string answer;
  };
  // The four refused forms leave the visit as planted, so the last one is compared with the
  // original values. The non-breaking space and the tab show that more than the plain space counts
  // as blank.
  const Case cases[] = {
      {{.first_name = " \u00a0"}, said(422, needed)},
      {{.surname = ""}, said(422, needed)},
      {{.age = "\t"}, said(422, needed)},
      {{.phone = "  "}, said(422, needed)},
      // Stored as sent: spaces around, an age in words; the phone only padded is no change.
      {{.first_name = " Adaeze ", .age = "six months", .phone = " 08031234567 "}, said(200, kRecordsDone)},
  };
  for (const auto& [form, answer] : cases) EXPECT_EQ(said(desk.command(edit_patient(visit, form), token)), answer);
  EXPECT_EQ(said(desk.command(edit_patient(theirs, {}), token)), said(422, kRecordsGone));
  // The empty middle name and e-mail are stored as empty text, not null. If either were null,
  // concat_ws would leave it out and the result would be one field short.
  EXPECT_EQ(c.value(fmt::format("select concat_ws('|', first_name, age, phone, middle_name = '', email = '')"
                                " from public.patients where id = {} and $1::uuid is not null",
                                visit)),
            " Adaeze |six months| 08031234567 |t|t");
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "0");

  // Only the letter case of the e-mail: audited, with the e-mail alone; a null old e-mail is null.
  EXPECT_EQ(said(desk.command(edit_patient(visit, {.email = "ada@ostrel.example"}), token)), said(200, kRecordsDone));
  // The previous edit also took the padding off the stored phone, and it too must be missing from
  // the audit.
  EXPECT_EQ(said(desk.command(edit_patient(visit, {.email = "ADA@ostrel.example"}), token)), said(200, kRecordsDone));
  // The mask keeps the first character and the domain, which is why a change of case still shows
  // as "a" against "A". The stored e-mail was empty text before the first of these edits, and the
  // audit gives it as null.
  EXPECT_EQ(c.value("select string_agg(concat_ws('|', before::text, after::text), E'\\n' order by created_at, id)"
                    " from public.audit_log where organization_id = $1"),
            "{\"email\": null}|{\"email\": \"a•••@ostrel.example\"}\n"
            "{\"email\": \"a•••@ostrel.example\"}|{\"email\": \"A•••@ostrel.example\"}");
}

TEST(RecordsCallLog, ARefusedOutcomeComesFirstAndAPromiseIsStoredInNaira) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic elsewhere("Elsewhere Labs");
  auto profile = c.profile();
  auto visit = c.visit({.profile = profile});
  auto bare = c.visit();
  auto theirs = elsewhere.visit();
  auto token = desk_token(c.reception);
  const std::string how = records_refused("Say how the call went.");
  const std::string not_here = records_refused("That visit is not in this clinic.");
  struct Case {
    std::string body;
    std::string answer;
  };
  // Outcomes must match exactly, so a capital or a leading space is refused, and before the visit
  // is looked at: "no such visit" gets the outcome's refusal. The last case gets past these checks
  // and is stopped by PostgreSQL reading the date, whose message is passed on to the desk.
  const Case cases[] = {
      {log_call(visit, "Promised", 1050), said(422, how)},
      {log_call("no such visit", " promised"), said(422, how)},
      {log_call(visit, ""), said(422, how)},
      {log_call(visit + "x", "refused"), said(422, not_here)},
      {log_call(theirs, "refused"), said(422, not_here)},
      {log_call(visit, "promised", 1050, "2026-03-10", "  will pay friday "), said(200, kRecordsDone)},
      {log_call(" " + bare + " ", "no_answer", 5000, "2026-03-10", "   "), said(200, kRecordsDone)},
      {log_call(visit, "promised", 0, ""), said(200, kRecordsDone)},
      {log_call(visit, "promised", 100, "not a date"),
       said(422, records_refused("invalid input syntax for type date: \"not a date\""))},
  };
  for (const auto& [body, answer] : cases) EXPECT_EQ(said(desk.command(body, token)), answer) << body;
  // Three rows from eight requests, as refusals store nothing. 1050 kobo becomes 10.5 naira and
  // the note is trimmed. The "no_answer" call loses its amount and date, which belong to a
  // promise, and its blank note is null. A promise of 0 with an empty date is kept with both null.
  // The dashes stand in for nulls, which concat_ws would drop.
  EXPECT_EQ(c.value("select string_agg(concat_ws('|', patient_id, coalesce(patient_profile_id::text, '-'), outcome,"
                    " coalesce(promised_amount::text, '-'), coalesce(promised_on::text, '-'), coalesce(note, '-'),"
                    " contacted_by_name, contacted_at = created_at), E'\\n' order by id)"
                    " from public.debt_contacts where organization_id = $1"),
            fmt::format("{0}|{1}|promised|10.5|2026-03-10|will pay friday|Tunde Bello|t\n"
                        "{2}|-|no_answer|-|-|-|Tunde Bello|t\n"
                        "{0}|{1}|promised|-|-|-|Tunde Bello|t",
                        visit, profile, bare));
}

TEST(RecordsReminder, AVisitOfTheClinicIsQueuedForTheSender) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic elsewhere("Elsewhere Labs");
  auto visit = c.visit();
  auto theirs = elsewhere.visit();
  auto token = desk_token(c.reception);
  // A blank id has its own message. An id that is no number is answered like a visit of another
  // clinic.
  EXPECT_EQ(said(desk.command(remind(" "), token)), said(422, records_refused("Which visit is missing.")));
  EXPECT_EQ(said(desk.command(remind(theirs), token)), said(422, records_refused("That visit is not in this clinic.")));
  EXPECT_EQ(said(desk.command(remind("12a"), token)), said(422, records_refused("That visit is not in this clinic.")));

  // The plus sign and the spaces are accepted, and the payload checked below must hold the plain
  // id without them.
  auto answered = desk.command(remind(" +" + visit + " "), token);
  ASSERT_EQ(answered.status, 200u) << answered.body;
  auto read = json::parse(answered.body);
  ASSERT_TRUE(read);
  const auto* id = read->find("records")->find("id");
  ASSERT_TRUE(id && id->get_if<std::string>());
  // The id is random, so it is read from the answer first. It is then used to rebuild the whole
  // body for an exact comparison and to find the rows.
  const std::string request = *id->get_if<std::string>();
  EXPECT_EQ(answered.body,
            fmt::format(R"({{"reply":"records","records":{{"records_reply":"requested","id":"{}"}}}})", request));
  EXPECT_EQ(request.size(), 36u);
  EXPECT_EQ(request[14], '4');  // a random (version 4) id
  EXPECT_EQ(c.value("select string_agg(concat_ws('|', id, kind, payload::text, requested_by_name, status,"
                    " requested_at = created_at and created_at = updated_at, result is null), E'\\n')"
                    " from public.whatsapp_requests where organization_id = $1"),
            fmt::format("{}|payment_reminder|{{\"visitId\": \"{}\"}}|Tunde Bello|pending|t|t", request, visit));
  // Queuing the request must also leave an event whose key and reference both carry the request's
  // id.
  EXPECT_EQ(c.value(fmt::format("select string_agg(concat_ws('|', kind, ref), ',') from public.whatsapp_events"
                                " where dedupe_key = 'request:{}' and $1::uuid is not null",
                                request)),
            "request|" + request);
  // A reminder is not a call, so the debt call log stays empty.
  EXPECT_EQ(c.value("select count(*) from public.debt_contacts where organization_id = $1"), "0");
}

}  // namespace
}  // namespace zizo::server::desk
