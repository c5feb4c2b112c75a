// The tariff's referrer commands over HTTP: the referrer form with its
// statement consent, the active switch, their audit rows and refusals.

#include "clinic_rows.hpp"
#include "tariff_desk.hpp"

#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

// Sends the tariff's two referrer commands, saving the form and switching a referrer on or off,
// and checks both the answer and the referrer, consent and audit rows left behind. The form's
// defaults make a valid, active new doctor, so a test names only what it is about, in the order
// declared here. Without an `id` the form adds a referrer, and with one it edits. A missing
// `consent` says nothing about consent, whereas false withdraws it. The clinic fixture turns its
// consent and audit rows into one text, so a comparison also shows that nothing else was written.
struct TariffReferrerForm {
  std::string_view kind = "doctor";
  std::optional<std::string> id;
  std::string_view name = "dr ada";
  std::string_view facility_id = "";
  std::string_view address = "";
  std::string_view phone = "";
  std::string_view email = "";
  bool is_active = true;
  std::optional<bool> consent;
};

std::string save_referrer(const TariffReferrerForm& form) {
  json::Object referrer{{"kind", form.kind},       {"id", json::or_null(form.id)},
                        {"name", form.name},       {"facility_id", form.facility_id},
                        {"address", form.address}, {"phone", form.phone},
                        {"email", form.email},     {"is_active", form.is_active}};
  // The key is left out altogether when the form says nothing, while a missing id is sent as null.
  if (form.consent) referrer.push_back({"statement_consent", *form.consent});
  return tariff_command({{"tariff_command", "save_referrer"}, {"referrer", std::move(referrer)}});
}

// `reverses_id` names the audit row that this switch undoes; without one it is sent as null.
std::string set_active(std::string_view kind, std::string_view id, bool active,
                       std::optional<std::string> reverses_id = std::nullopt) {
  return tariff_command({{"tariff_command", "set_referrer_active"},
                         {"kind", kind},
                         {"id", id},
                         {"active", active},
                         {"reverses_id", json::or_null(reverses_id)}});
}

// The status is 200 either way: `unreachable` only reports that the consent could not be kept, not
// that the referrer was not saved.
std::string saved(bool unreachable) {
  return tariff_reply(std::string(R"("tariff_reply":"referrer_saved","consent_unreachable":)") +
                      (unreachable ? "true" : "false"));
}

// Expected from both the form and the switch. The text names the table, so a facility's refusal
// reads differently.
constexpr std::string_view kDoctorGone =
    "No referring_doctors row was updated (it may belong to another clinic or no longer exist)";

class TariffReferrerClinic : public ClinicRows {
 public:
  TariffReferrerClinic() : ClinicRows(DeskDb::shared(), "Referrer Clinic") {}

  std::string admin() { return desk_token(admin_id()); }
  // Made on first use and then kept, so that every token of a test belongs to one person and the
  // id can be compared with recorded_by_profile_id. The untidy name is deliberate: the consent
  // rows must show it as "Ngozi Eze".
  const std::string& admin_id() {
    if (admin_.empty()) admin_ = db().person(org(), "admin", "  ngozi   eze ");
    return admin_;
  }

  // The clinic's id is bound as $1; other values a test needs are joined into the SQL text.
  std::string value(std::string_view sql) { return db().value(sql, sdb::uuid(org())); }

  // The clinic's consent rows as "phone status subject_id recorded_by_name", oldest first.
  std::string consents() {
    // Nullable columns are coalesced because one null would make the whole joined text null, and
    // string_agg would silently skip that row. The outer coalesce gives "" for no rows, which is
    // how tests check that nothing was written.
    return value(
        "select coalesce(string_agg(phone || ' ' || status || ' ' || coalesce(subject_id, '-') || ' ' ||"
        " coalesce(recorded_by_name, '-'), ' | ' order by created_at, id), '') from public.messaging_consents"
        " where organization_id = $1 and category = 'referrer'");
  }

  // The clinic's audit rows of referrers as "action entity_id label before after reverses_id".
  std::string audits() {
    // The entity type stands between the action and the entity id. `before` and `after` are shown
    // as the database prints them, with a space after the colon, and a dash stands for null.
    return value(
        "select coalesce(string_agg(action || ' ' || entity_type || ' ' || entity_id || ' ' ||"
        " coalesce(entity_label, '') || ' ' || coalesce(before::text, '-') || ' ' || coalesce(after::text, '-') ||"
        " ' ' || coalesce(reverses_id::text, '-'), ' | ' order by created_at, id), '')"
        " from public.audit_log where organization_id = $1 and action like 'referrer.%'");
  }

 private:
  std::string admin_;
};

TEST(TariffReferrerCommands, ANameOfBlanksIsRefusedByKind) {
  TariffReferrerClinic c;
  DeskServer desk;
  EXPECT_EQ(said(desk.command(save_referrer({.name = "  "}), c.admin())),
            refused("TariffRefused", "Doctor name is required."));
  // A tab and a no-break space count as blanks too, so this name is as empty as the one above.
  EXPECT_EQ(said(desk.command(save_referrer({.kind = "facility", .name = "\t\u00a0", .consent = true}), c.admin())),
            refused("TariffRefused", "Facility name is required."));
  // Adds up both tables, so a row left behind in either would show.
  EXPECT_EQ(c.value("select (select count(*) from public.referring_doctors where organization_id = $1) +"
                    " (select count(*) from public.referring_facilities where organization_id = $1)"),
            "0");
  EXPECT_EQ(c.audits(), "");
}

TEST(TariffReferrerCommands, ANewDoctorIsStoredTrimmedAuditedAndItsConsentKeptByWhatsAppNumber) {
  TariffReferrerClinic c;
  DeskServer desk;
  // Only the ends of the name are trimmed; the two spaces inside it stay, in the stored row as
  // well as in the audit label.
  EXPECT_EQ(
      said(desk.command(save_referrer({.name = " dr  ada ", .phone = "08031234567", .consent = true}), c.admin())),
      saved(false));
  auto id = c.value("select id from public.referring_doctors where organization_id = $1");
  EXPECT_EQ(c.value("select name || '|' || phone || '|' || coalesce(email, '-') || '|' ||"
                    " coalesce(facility_id::text, '-') || '|' || is_active"
                    " from public.referring_doctors where organization_id = $1"),
            "dr  ada|08031234567|-|-|true");
  // The referrer keeps the phone as typed, while the consent holds the international form: the
  // leading 0 of 08031234567 gives way to 234.
  EXPECT_EQ(c.consents(), "2348031234567 granted " + id + " Ngozi Eze");
  // The three dashes are before, after and reverses_id: adding a referrer records no states.
  EXPECT_EQ(c.audits(), "referrer.added referring_doctor " + id + " dr  ada - - -");
  EXPECT_EQ(c.value("select wording_version || ' ' || channel || ' ' || subject_type || ' ' ||"
                    " (recorded_by_profile_id = '" +
                    c.admin_id() +
                    "')"
                    " from public.messaging_consents where organization_id = $1"),
            "referrer-v1 referrer_form referrer true");
}

TEST(TariffReferrerCommands, AConsentThePhoneCannotCarryIsUnreachableOnlyWhenGranted) {
  TariffReferrerClinic c;
  DeskServer desk;
  struct Case {
    std::string_view phone;
    std::optional<bool> consent;
    bool unreachable;
  };
  // "12" and an empty phone cannot carry a consent. That is reported only for a grant, since a
  // withdrawal or no statement leaves nothing undone. The form is saved in all four cases, so the
  // count below is 4 even though the names are equal.
  for (const auto& [phone, consent, unreachable] :
       {Case{"12", true, true}, Case{"", true, true}, Case{"12", false, false}, Case{"12", std::nullopt, false}}) {
    EXPECT_EQ(said(desk.command(save_referrer({.name = "dr ada", .phone = phone, .consent = consent}), c.admin())),
              saved(unreachable))
        << phone;
  }
  EXPECT_EQ(c.value("select count(*) from public.referring_doctors where organization_id = $1"), "4");
  EXPECT_EQ(c.consents(), "");
  // A withdrawal the phone can carry is kept.
  EXPECT_EQ(
      said(desk.command(save_referrer({.name = "dr obi", .phone = "+234 803 123 4567", .consent = false}), c.admin())),
      saved(false));
  EXPECT_THAT(c.consents(), ::testing::StartsWith("2348031234567 withdrawn "));
}

TEST(TariffReferrerCommands, AConsentTheDatabaseRefusesLeavesTheReferrerSavedAndTheDeskTold) {
  TariffReferrerClinic c;
  DeskServer desk;
  // `not valid` spares the rows already in the table but still checks new ones, so only the
  // inserts of this test fail. The number is the international form of the 08039999999 posted
  // below.
  c.run(
      "alter table public.messaging_consents add constraint tariff_test_refused_phone"
      " check (phone <> '2348039999999') not valid");
  testing::LogCapture log;
  // Unlike with an unusable phone, a withdrawal that could not be written is reported as well: the
  // desk must learn that it was not kept.
  for (bool grant : {true, false}) {
    EXPECT_EQ(
        said(desk.command(save_referrer({.name = "dr ada", .phone = "08039999999", .consent = grant}), c.admin())),
        saved(true))
        << grant;
  }
  // The table belongs to the shared database, so the constraint is dropped before the checks and
  // cannot affect later tests.
  c.run("alter table public.messaging_consents drop constraint tariff_test_refused_phone");
  EXPECT_EQ(log.count("tariff: consent not recorded: new row for relation \"messaging_consents\" violates check"
                      " constraint \"tariff_test_refused_phone\""),
            2);
  // The failed consent insert must not undo the referrer or its audit row: two forms leave two of
  // each.
  EXPECT_EQ(c.value("select count(*) from public.referring_doctors where organization_id = $1"), "2");
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "2");
  EXPECT_EQ(c.consents(), "");
}

TEST(TariffReferrerCommands, AnEditReplacesNameAndFlagAndKeepsWhatWasLeftEmpty) {
  TariffReferrerClinic c;
  auto first = c.facility("First Hospital");
  auto second = c.facility("Second Hospital");
  DeskServer desk;
  // ASSERT, since the edits below need the row this creates. The phone 0803 is stored although it
  // is too short to be reached.
  ASSERT_EQ(
      desk.command(save_referrer({.name = "dr ada", .facility_id = first, .phone = "0803", .email = "ada@x.test"}),
                   c.admin())
          .status,
      200u);
  auto id = c.value("select id from public.referring_doctors where organization_id = $1");
  auto doctor = [&] {
    return c.value(
        "select d.name || '|' || coalesce(f.name, '-') || '|' || coalesce(d.phone, '-') || '|' ||"
        " coalesce(d.email, '-') || '|' || d.is_active from public.referring_doctors d"
        " left join public.referring_facilities f on f.id = d.facility_id where d.organization_id = $1");
  };
  // Facility, phone and email are empty in this form and keep their stored values; the name and
  // the flag are always replaced.
  EXPECT_EQ(said(desk.command(save_referrer({.id = id, .name = "Dr Ada Obi", .is_active = false}), c.admin())),
            saved(false));
  EXPECT_EQ(doctor(), "Dr Ada Obi|First Hospital|0803|ada@x.test|false");
  // The form's default flag is true, so this edit also makes the doctor active again. The blanks
  // around the facility id and the email are trimmed before use.
  EXPECT_EQ(
      said(desk.command(
          save_referrer({.id = id, .name = "Dr Ada Obi", .facility_id = " " + second + " ", .email = " new@x.test "}),
          c.admin())),
      saved(false));
  EXPECT_EQ(doctor(), "Dr Ada Obi|Second Hospital|0803|new@x.test|true");
  EXPECT_THAT(c.audits(), ::testing::StartsWith("referrer.added referring_doctor " + id + " dr ada - - - |"));
  // An edit is audited by action and label only, with no before or after state.
  EXPECT_THAT(c.audits(), ::testing::HasSubstr("| referrer.updated referring_doctor " + id + " Dr Ada Obi - - -"));

  // A facility keeps its address the same way and ignores a facility id.
  auto facility_form = TariffReferrerForm{.kind = "facility", .id = first, .name = "First", .facility_id = "nonsense"};
  EXPECT_EQ(said(desk.command(save_referrer(facility_form), c.admin())), saved(false));
  // The address is put in behind the form's back, so the next save, with an address of blanks,
  // shows that blanks count as empty and keep "Ikeja".
  c.run("update public.referring_facilities set address = 'Ikeja' where id = $1::uuid", first);
  facility_form.address = "  ";
  EXPECT_EQ(said(desk.command(save_referrer(facility_form), c.admin())), saved(false));
  EXPECT_EQ(c.value("select name || ' ' || address from public.referring_facilities where id = '" + first + "'"),
            "First Ikeja");
}

TEST(TariffReferrerCommands, IdsOfOtherClinicsOrNoneAreRefusedAndNothingIsWritten) {
  TariffReferrerClinic c;
  TariffReferrerClinic other;
  auto theirs = other.doctor("Dr Theirs");
  auto their_facility = other.facility("Their Hospital");
  DeskServer desk;
  testing::LogCapture log;
  EXPECT_EQ(said(desk.command(save_referrer({.id = theirs, .name = "Mine now", .consent = true}), c.admin())),
            refused("TariffRowGone", kDoctorGone));
  // The kind chooses the table, so a doctor's id sent as a facility is looked for among the
  // facilities and reported as gone there.
  EXPECT_EQ(said(desk.command(save_referrer({.kind = "facility", .id = theirs, .name = "x"}), c.admin())),
            refused("TariffRowGone",
                    "No referring_facilities row was updated (it may belong to another clinic or no longer exist)"));
  // An id that is no UUID makes the database refuse the statement, so the answer is the general
  // refusal and not "row gone".
  EXPECT_EQ(said(desk.command(save_referrer({.id = "not-a-uuid", .name = "x"}), c.admin())),
            refused("TariffRefused", "That could not be saved. Check what was entered and try again."));
  EXPECT_EQ(log.count("tariff: refused: invalid input syntax for type uuid: \"not-a-uuid\""), 1);
  // The database's own words are logged; the desk gets the area's plain refusal.
  EXPECT_EQ(
      said(desk.command(save_referrer({.name = "Dr New", .facility_id = their_facility, .consent = true}), c.admin())),
      refused("TariffRefused", "That could not be saved. Check what was entered and try again."));
  // Postgres begins a foreign key violation with these words. The facility does exist, but in the
  // other clinic.
  EXPECT_EQ(log.count("tariff: refused: insert or update on table"), 1);
  EXPECT_EQ(said(desk.command(set_active("doctor", theirs, false), c.admin())), refused("TariffRowGone", kDoctorGone));
  // The other clinic's doctor must keep both name and flag after the refused edit and the refused
  // switch.
  EXPECT_EQ(other.value("select name || ' ' || is_active from public.referring_doctors where organization_id = $1"),
            "Dr Theirs true");
  EXPECT_EQ(c.value("select count(*) from public.referring_doctors where organization_id = $1"), "0");
  EXPECT_EQ(c.audits(), "");
  // Two of the refused forms carried a granted consent, which must not be kept without its
  // referrer.
  EXPECT_EQ(c.consents(), "");
}

TEST(TariffReferrerCommands, TheActiveSwitchAuditsTheStoredStateAsBefore) {
  TariffReferrerClinic c;
  auto doctor = c.doctor("  dr   ada  obi ");
  DeskServer desk;
  auto off = desk.command(set_active("doctor", doctor, false), c.admin());
  // Read right after the first switch, while the clinic has a single audit row; the doctor was
  // made by SQL and left none.
  auto first_audit = c.value("select id from public.audit_log where organization_id = $1");
  EXPECT_EQ(said(off), tariff_reply(R"("tariff_reply":"referrer_active","audit_id":")" + first_audit + "\""));
  // Again: the stored state was already off.
  EXPECT_EQ(desk.command(set_active("doctor", doctor, false), c.admin()).status, 200u);
  EXPECT_EQ(desk.command(set_active("doctor", doctor, true, first_audit), c.admin()).status, 200u);
  // The second row has false both before and after, which shows that `before` is read from the
  // stored row and not taken as the opposite of the request. The third ends with the id of the
  // first, which it reverses.
  EXPECT_EQ(c.audits(), "referrer.deactivated referring_doctor " + doctor + R"( Dr Ada Obi {"is_active": true} )" +
                            R"({"is_active": false} - | )" + "referrer.deactivated referring_doctor " + doctor +
                            R"( Dr Ada Obi {"is_active": false} {"is_active": false} - | )" +
                            "referrer.reactivated referring_doctor " + doctor +
                            R"( Dr Ada Obi {"is_active": false} {"is_active": true} )" + first_audit);
  // A boolean read on its own comes back as "t" or "f"; only when joined to text does it read
  // "true" or "false".
  EXPECT_EQ(c.value("select is_active from public.referring_doctors where organization_id = $1"), "t");

  // A flag never stored counts as active; a reverses_id that is no UUID only loses the audit row.
  auto facility = c.facility("Sunrise");
  c.run("update public.referring_facilities set is_active = null where id = $1::uuid", facility);
  // The switch itself still succeeds: the status is 200, audit_id is null, and the flag is off in
  // the row.
  EXPECT_EQ(said(desk.command(set_active("facility", facility, false, "nonsense"), c.admin())),
            tariff_reply(R"("tariff_reply":"referrer_active","audit_id":null)"));
  EXPECT_EQ(c.value("select is_active from public.referring_facilities where organization_id = $1"), "f");
  EXPECT_EQ(desk.command(set_active("facility", facility, true), c.admin()).status, 200u);
  EXPECT_THAT(c.audits(), ::testing::EndsWith("referrer.reactivated referring_facility " + facility +
                                              R"( Sunrise {"is_active": false} {"is_active": true} -)"));
  // With the flag null again, `before` must show true, the state a null counts as, even though the
  // switch then stores true.
  c.run("update public.referring_facilities set is_active = null where id = $1::uuid", facility);
  EXPECT_EQ(desk.command(set_active("facility", facility, true), c.admin()).status, 200u);
  EXPECT_THAT(c.audits(), ::testing::EndsWith("referrer.reactivated referring_facility " + facility +
                                              R"( Sunrise {"is_active": true} {"is_active": true} -)"));
}

}  // namespace
}  // namespace zizo::server::desk
