// The people reads over HTTP: the staff list with its open invitations (tokens
// for administrators only), the caller's own profile, and the organisation
// settings in the form the settings screen edits; and the people requests the
// readers refuse.

#include "clinic_rows.hpp"
#include "said.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace boost_json = boost::json;
using ::testing::MatchesRegex;

// Sends people requests to a test desk server and compares the JSON that comes back, mostly as
// exact text, so field order, nulls and empty strings count too. people_query builds the request
// body, desk_token names the caller, and people_answer checks the status and the envelope before
// handing over the inner object. The rows behind the answers are written straight into the tables,
// by StaffClinic for the staff and profile reads and by ClinicRows for the settings.
std::string people_query(std::string_view variant) {
  return fmt::format(R"({{"query":"people","people":{{"people_query":"{}"}}}})", variant);
}

// The answer's inner object after checking status and envelope.
boost_json::object people_answer(const Answered& answered, std::string_view variant) {
  EXPECT_EQ(answered.status, 200) << answered.body;
  // An error answer gives an empty object instead of being taken apart; a caller that then looks
  // up a key with `at` gets an exception, which fails its test.
  if (answered.status != 200) return {};
  auto body = boost_json::parse(answered.body).as_object();
  EXPECT_EQ(body.at("answer"), "people");
  auto inner = body.at("people").as_object();
  EXPECT_EQ(std::string_view(inner.at("people_answer").as_string()), variant);
  return inner;
}

TEST(PeopleRequests, ARequestThatDoesNotReadIsInternalWithTheReadersText) {
  DeskServer desk;
  const struct {
    std::string body;
    std::string detail;
  } cases[] = {
      {R"({"query":"people","people":{"people_query":"Staff"}})",
       "unknown variant `Staff`, expected one of `staff`, `profile`, `organisation`"},
      {R"({"query":"people","people":null})", "invalid type: unit value, expected internally tagged enum PeopleQuery"},
      {R"({"command":"people","people":{"people_command":"save_profile","title":"","first_name":"","last_name":"",)"
       R"("surname":"","signature":""}})",
       R"(invalid type: string \"\", expected struct SignatureUpload)"},
      {R"({"command":"people","people":{"people_command":"set_role","staff_id":null,"role":"lab"}})",
       "invalid type: unit value, expected a string"},
  };
  for (const auto& c : cases) {
    // Queries and commands go to different calls of the server, and the first key of the body
    // tells which one a case is meant for.
    bool query = c.body.starts_with(R"({"query")");
    // No token: the body is read before the caller is looked at.
    auto answered = query ? desk.query(c.body) : desk.command(c.body);
    EXPECT_EQ(answered.status, 500) << c.body;
    // The detail is pasted into the JSON as it stands, so a case whose text holds quotes has to
    // write them already escaped.
    EXPECT_EQ(answered.body, R"({"code":"Internal","detail":")" + c.detail + R"("})") << c.body;
  }
}

// The id belongs to no member, so nothing is removed. The answer PeopleGone shows that the command
// was read and reached its handler, and that an id which is no uuid counts as a missing member and
// not as an internal error.
TEST(PeopleRequests, CommandsAreServed) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto admin = db.member(db.clinic(), "admin");
  auto answered = desk.command(R"({"command":"people","people":{"people_command":"remove_staff","staff_id":"x"}})",
                               desk_token(admin));
  EXPECT_EQ(answered.status, 422);
  EXPECT_EQ(answered.body, R"({"code":"PeopleGone","detail":null})");
}

// A clinic's staff and invitations at fixed times, and a second clinic beside it.
struct StaffClinic {
  explicit StaffClinic(DeskDb& db) : rows(db, "Ostrel Diagnostics"), other(db, "Elsewhere") {
    // The doubled space and the capitals are deliberate test data: the staff list returns the name
    // as stored, while the profile read tidies it.
    admin = db.person(rows.org(), "admin", "NGOZI  EZE");
    lab = db.person(rows.org(), "lab", "tunde bakare");
    // The image lives in its own row; the profile updated next refers to it by that row's id.
    signature = db.value(
        "insert into public.zizo_signatures (organization_id, owner_id, image) values ($1, $2, "
        "'data:image/png;base64,AA')"
        " returning id",
        sdb::uuid(rows.org()), sdb::uuid(admin));
    // The stored signature is a reference made of "zizo-signature:" and the id, and the answers
    // are expected to carry the image itself in its place. The half second in created_at checks
    // that the time is written with three decimals, as .500Z.
    rows.run(
        "update public.profiles set created_at = '2026-03-01 08:00:00.5+00', role_label = 'Director',"
        " signature_url = 'zizo-signature:' || $2, title = 'Dr', first_name = 'Ngozi', surname = 'Eze'"
        " where id = $1",
        sdb::uuid(admin), signature);
    // An ordinary address as signature comes back unchanged. The later created_at puts this member
    // first, since the list runs from newest to oldest.
    rows.run(
        "update public.profiles set created_at = '2026-03-05 09:15:02.123+00',"
        " signature_url = 'https://old.example/sig.png' where id = $1",
        sdb::uuid(lab));
    db.person(other.org(), "admin", "Someone Else");
    invite(rows.org(), "open@clinic.test", "radiology", "'2026-03-03 10:00:00+00'", "now() + interval '7 days'", false);
    // This one ran out a quarter of a second after it was made and is still listed: the list
    // leaves out invitations that were accepted, not those that expired.
    invite(rows.org(), "expired@clinic.test", "reception", "'2026-03-02 10:00:00+00'", "'2026-03-02 10:00:00.25+00'",
           false);
    // The accepted invitation and the one of the other clinic must both be missing from the
    // answer.
    invite(rows.org(), "joined@clinic.test", "lab", "'2026-03-04 10:00:00+00'", "now() + interval '7 days'", true);
    invite(other.org(), "other@clinic.test", "lab", "'2026-03-04 10:00:00+00'", "now() + interval '7 days'", false);
  }

  // An invitation with a 48-hex token; returns its id.
  std::string invite(const std::string& org, std::string_view email, std::string_view role, std::string_view created,
                     std::string_view expires, bool accepted) {
    // The counter is padded with zeros on the left to 48 characters, so the first token is 47
    // zeros and a 1. Decimal digits are valid hex digits as well.
    auto token = fmt::format("{:0>48}", ++tokens);
    // The two times are pasted in as SQL expressions, so a call can pass a quoted time or now()
    // plus an interval for the database to work out. The other values are bound as parameters.
    auto id = rows.db().value(fmt::format("insert into public.invitations (organization_id, email, role, token,"
                                          " created_at, expires_at, accepted_at) values ($1, $2, $3, $4, {}, {}, {})"
                                          " returning id",
                                          created, expires, accepted ? "now()" : "null"),
                              sdb::uuid(org), std::string(email), std::string(role), token);
    // Only the two invitations expected in the answer are kept, recognised by their address.
    if (email == "open@clinic.test") open = {id, token};
    if (email == "expired@clinic.test") expired = {id, token};
    return id;
  }

  // The staff answer with the invitation tokens as `open_token` and `expired_token`.
  std::string staff_answer(std::string_view open_token, std::string_view expired_token, std::string_view email_of_lab,
                           std::string_view email_of_admin, std::string_view expires_open) const {
    // The tokens are arguments so that one template serves both kinds of reader: real tokens for
    // an administrator, empty strings for others. The expiry of the open invitation is passed in
    // because it depends on the time of the insert.
    return fmt::format(
        R"({{"answer":"people","people":{{"people_answer":"staff","list":{{"staff":[)"
        R"({{"id":"{}","full_name":"tunde bakare","email":"{}","role":"lab","role_label":null,)"
        R"("signature_url":"https://old.example/sig.png","created_at":"2026-03-05T09:15:02.123Z","title":null,)"
        R"("first_name":null,"surname":null,"last_name":null}},)"
        R"({{"id":"{}","full_name":"NGOZI  EZE","email":"{}","role":"admin","role_label":"Director",)"
        R"("signature_url":"data:image/png;base64,AA","created_at":"2026-03-01T08:00:00.500Z","title":"Dr",)"
        R"("first_name":"Ngozi","surname":"Eze","last_name":null}}],"invites":[)"
        R"({{"id":"{}","email":"open@clinic.test","role":"radiology","token":"{}","expires_at":"{}"}},)"
        R"({{"id":"{}","email":"expired@clinic.test","role":"reception","token":"{}",)"
        R"("expires_at":"2026-03-02T10:00:00.250Z"}}]}}}}}})",
        lab, email_of_lab, admin, email_of_admin, open.first, open_token, expires_open, expired.first, expired_token);
  }

  ClinicRows rows;
  ClinicRows other;
  std::string admin;
  std::string lab;
  std::string signature;
  std::pair<std::string, std::string> open;  // id, token
  std::pair<std::string, std::string> expired;
  // Counts the invitations made by this clinic's fixture, so that their tokens differ from one
  // another.
  int tokens = 0;
};

TEST(PeopleStaff, EveryMemberReadsTheStaffAndOpenInvitationsButOnlyAdministratorsTheTokens) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  StaffClinic clinic(db);
  auto email = [&](const std::string& id) {
    return db.value("select email from public.profiles where id = $1", sdb::uuid(id));
  };
  // This expiry was computed from now(), so it is read back and formatted to milliseconds in UTC,
  // the form the answer uses.
  auto expires_open = db.value(
      "select to_char(expires_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') from public.invitations"
      " where id = $1",
      sdb::uuid(clinic.open.first));
  // These two checks make sure that the expected values are a real time and a real token before
  // they are built into the expected answer.
  ASSERT_THAT(expires_open, MatchesRegex(kMillisTime));
  ASSERT_THAT(clinic.open.second, MatchesRegex("[0-9a-f]{48}"));

  auto as_lab = desk.query(people_query("staff"), desk_token(clinic.lab));
  EXPECT_EQ(as_lab.status, 200);
  // A member without the right to the tokens still gets the field, as an empty string; it is
  // neither null nor left out.
  EXPECT_EQ(as_lab.body, clinic.staff_answer("", "", email(clinic.lab), email(clinic.admin), expires_open));

  auto as_admin = desk.query(people_query("staff"), desk_token(clinic.admin));
  EXPECT_EQ(as_admin.status, 200);
  EXPECT_EQ(as_admin.body, clinic.staff_answer(clinic.open.second, clinic.expired.second, email(clinic.lab),
                                               email(clinic.admin), expires_open));

  // The clinic's support member is an administrator profile, yet reads no token.
  auto support = db.support_member(clinic.rows.org());
  // The support token refers to a request that was made, allowed and given a session, so these
  // three steps come before the read.
  auto request = db.ask(clinic.rows.org());
  db.answer(request, clinic.rows.org(), "allow", "1 minute");
  db.session(request, "1 minute");
  auto as_support =
      people_answer(desk.query(people_query("staff"), support_token(support, request, clinic.rows.org())), "staff");
  // `invites` refers into `as_support`, which is why the answer is kept in a variable and not used
  // as a temporary.
  const auto& invites = as_support.at("list").at("invites").as_array();
  ASSERT_EQ(invites.size(), 2u);
  for (const auto& invite : invites) EXPECT_EQ(invite.at("token"), "");
  // The administrator, the laboratory member and the support member, whose own profile belongs to
  // this clinic too.
  EXPECT_EQ(as_support.at("list").at("staff").as_array().size(), 3u);
}

TEST(PeopleProfile, TheCallersOwnProfileTidiedWithTheTokensAddress) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  StaffClinic clinic(db);

  // The name is stored as "NGOZI  EZE" and comes back here as "Ngozi Eze". The parsed object keeps
  // its keys in the order received, so comparing the serialized text also checks the order of the
  // fields.
  auto stored = people_answer(desk.query(people_query("profile"), desk_token(clinic.admin)), "profile");
  EXPECT_EQ(
      boost_json::serialize(stored.at("profile")),
      fmt::format(R"({{"id":"{}","title":"Dr","first_name":"Ngozi","last_name":null,"surname":"Eze",)"
                  R"("full_name":"Ngozi Eze","role":"admin","email":"{}",)"
                  R"("signature_url":"data:image/png;base64,AA","org_name":"Ostrel Diagnostics"}})",
                  clinic.admin, db.value("select email from public.profiles where id = $1", sdb::uuid(clinic.admin))));

  // The token's address wins, even an empty one.
  for (std::string_view address : {"ngozi@new.example", ""}) {
    auto claimed = people_answer(
        desk.query(people_query("profile"),
                   token({{"role", "authenticated"}, {"sub", clinic.admin}, {"email", std::string(address)}})),
        "profile");
    EXPECT_EQ(std::string_view(claimed.at("profile").at("email").as_string()), address);
  }
}

TEST(PeopleProfile, WithoutAProfileRowTheReadIsNotAllowed) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  // The user exists for sign-in but no profile is inserted. The next test has a profile without a
  // clinic, which is enough for this read.
  auto nobody = db.value(
      "insert into auth.users (id, email) values (gen_random_uuid(), 'nobody@clinic.test')"
      " returning id");
  auto answered = desk.query(people_query("profile"), desk_token(nobody));
  EXPECT_EQ(answered.status, 403);
  EXPECT_EQ(answered.body, kNotAllowed);
}

// The same missing clinic has three outcomes: the profile is answered with a null clinic name, the
// staff read gives two empty lists, and the settings are refused. A name made of spaces becomes an
// empty string here, not null.
TEST(PeopleProfile, WithoutAClinicTheProfileHasNoClinicTheListsAreEmptyAndTheSettingsNotAllowed) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto loner = db.person("", "reception", "   ");
  auto profile = people_answer(desk.query(people_query("profile"), desk_token(loner)), "profile");
  EXPECT_EQ(profile.at("profile").at("org_name"), nullptr);
  EXPECT_EQ(profile.at("profile").at("full_name"), "");
  auto staff = people_answer(desk.query(people_query("staff"), desk_token(loner)), "staff");
  EXPECT_EQ(boost_json::serialize(staff.at("list")), R"({"staff":[],"invites":[]})");
  auto settings = desk.query(people_query("organisation"), desk_token(loner));
  EXPECT_EQ(settings.status, 403);
  EXPECT_EQ(settings.body, kNotAllowed);
}

TEST(PeopleOrganisation, TheSettingsAsTheFormEditsThem) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  ClinicRows bare(db, "Bare Clinic");
  // A clinic with nothing set shows how absent values reach the form: texts and amounts as empty
  // strings, the letterhead HTML as null, and the full list of payment methods.
  auto org = people_answer(desk.query(people_query("organisation"), desk_token(db.member(bare.org()))), "organisation");
  EXPECT_EQ(
      boost_json::serialize(org.at("org")),
      fmt::format(R"({{"id":"{}","slug":"{}","name":"Bare Clinic","letterhead_line2":"","email":"","phone":"",)"
                  R"("address":"","letterhead_html":null,"slip_prefix":"OSR","mrn_prefix":"OSR",)"
                  R"("payments":{{"methods":["cash","pos","transfer","wallet"],"allow_part_payment":true,)"
                  R"("allow_unpaid_registration":true,"discounts_enabled":true,"max_discount_percent":"",)"
                  R"("discount_threshold":"","discount_percent":"","write_off_approval_threshold":"",)"
                  R"("quiet_days":""}}}})",
                  bare.org(), db.value("select slug from public.organizations where id = $1", sdb::uuid(bare.org()))));

  // Amounts lose trailing zeros, so 5000.00 becomes "5000" while 2500.5 stays. A zero is "0" and
  // so remains distinct from an unset value, which is empty. The stored methods wallet, cash,
  // wallet come back as cash, wallet: duplicates are dropped and the order follows the full list,
  // which also stands in for null.
  const struct {
    // The assignments of an SQL update, pasted into the statement as they stand.
    std::string settings;
    std::string payments;
  } cases[] = {
      {"payment_methods = null, discount_approval_threshold = 5000.00",
       R"({"methods":["cash","pos","transfer","wallet"],"allow_part_payment":true,"allow_unpaid_registration":true,)"
       R"("discounts_enabled":true,"max_discount_percent":"","discount_threshold":"5000","discount_percent":"",)"
       R"("write_off_approval_threshold":"","quiet_days":""})"},
      {"payment_methods = '[\"wallet\", \"cash\", \"wallet\"]', discount_approval_threshold = 2500.5,"
       " allow_unpaid_registration = false, max_discount_percent = 12.25, discount_approval_percent = 0,"
       " write_off_approval_threshold = 0.1, debt_quiet_days = 365",
       R"({"methods":["cash","wallet"],"allow_part_payment":true,"allow_unpaid_registration":false,)"
       R"("discounts_enabled":true,"max_discount_percent":"12.25","discount_threshold":"2500.5",)"
       R"("discount_percent":"0","write_off_approval_threshold":"0.1","quiet_days":"365"})"},
      {"payment_methods = '[\"pos\"]', discounts_enabled = false, allow_part_payment = false",
       R"({"methods":["pos"],"allow_part_payment":false,"allow_unpaid_registration":true,)"
       R"("discounts_enabled":false,"max_discount_percent":"","discount_threshold":"","discount_percent":"",)"
       R"("write_off_approval_threshold":"","quiet_days":""})"},
  };
  for (const auto& c : cases) {
    // A new clinic for each case, so that a setting from one case cannot reach the next.
    ClinicRows clinic(db);
    clinic.run("update public.organizations set " + c.settings + " where id = $1", sdb::uuid(clinic.org()));
    auto answer =
        people_answer(desk.query(people_query("organisation"), desk_token(db.member(clinic.org()))), "organisation");
    EXPECT_EQ(boost_json::serialize(answer.at("org").at("payments")), c.payments) << c.settings;
  }
}

TEST(PeopleOrganisation, LetterheadAndContactTextsAsStored) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  ClinicRows clinic(db, "Ostrel Diagnostics");
  // The two nulls are written on purpose: both must come back as empty strings. For the slip
  // prefix this means that a null is not replaced by the "OSR" a new clinic starts with.
  clinic.run(
      "update public.organizations set letterhead_html = '<h1>Ostrel</h1>', letterhead_line2 = null,"
      " slip_prefix = null, mrn_prefix = 'ODX', email = 'desk@ostrel.example', phone = '0803',"
      " address = '12 Marina' where id = $1",
      sdb::uuid(clinic.org()));
  // A laboratory member reads the settings here, so the read is not kept for administrators. The
  // chain ends in a copy, taken before the temporary answer it points into is gone.
  auto org = people_answer(desk.query(people_query("organisation"), desk_token(db.member(clinic.org(), "lab"))),
                           "organisation")
                 .at("org")
                 .as_object();
  EXPECT_EQ(org.at("letterhead_html"), "<h1>Ostrel</h1>");
  EXPECT_EQ(org.at("letterhead_line2"), "");
  EXPECT_EQ(org.at("slip_prefix"), "");
  EXPECT_EQ(org.at("mrn_prefix"), "ODX");
  EXPECT_EQ(org.at("email"), "desk@ostrel.example");
  EXPECT_EQ(org.at("phone"), "0803");
  EXPECT_EQ(org.at("address"), "12 Marina");
}

}  // namespace
}  // namespace zizo::server::desk
