// The patient portal's reads over HTTP, as the portal sends them: no bearer
// token, the portal's own tokens in the body, every clinic's visits in one
// database. The portal runs as the service role, so these tests are what keeps
// a patient from another patient's results: every owner, locked and private
// branch of the history and of a visit, and the WhatsApp sign-in poll.

#include "desk_server.hpp"
#include "said.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/server/desk/portal/session.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using api::json::Value;

// Seeds clinics, visits, tests, messages and sign-ins straight into a shared Postgres database
// through PortalDb, then asks a DeskServer over HTTP and compares the status and the body. Small
// builders sign the sessions with kSecret and write the request JSON; at and text_at walk the
// parsed answer. Because the database is shared, a test finds its own rows by a fresh patient and
// a fresh clinic, and seeded rows have to be committed before the query that should see them.
// Refusals are compared as whole bodies, so their exact text matters.
constexpr std::string_view kSessionOver = R"({"code":"PortalSessionOver","detail":null})";
// Given alike for a visit that does not exist and for one that is someone else's, so the answer
// does not tell a caller which ids are taken.
constexpr std::string_view kNotYours = R"({"code":"PortalNotYours","detail":null})";
// Given when the visit does belong to the caller's number but still needs an unlock.
constexpr std::string_view kPrivate = R"({"code":"PortalPrivate","detail":null})";

// A patient of the portal: a WhatsApp number and an e-mail address of their
// own, so that no other test's visits are theirs.
struct Patient {
  std::string typed_phone;  // as a desk types it: 0803 123 4567
  std::string wa_id;        // 2348031234567
  std::string email;        // lower case
};

Patient new_patient() {
  static int serial = 0;
  auto n = std::to_string(1000000 + ++serial + 1000 * static_cast<int>(::getpid() % 1000));
  return {"0803 " + n.substr(0, 3) + " " + n.substr(3), "234803" + n, "patient" + n + "@example.ng"};
}

// Filled with designated initialisers, which must follow the order of the fields: a field moved
// here breaks the calls that name it.
struct VisitSeed {
  std::string org;
  std::string phone;
  std::optional<std::string> email;
  // A Postgres interval taken from now(), so a larger one makes an older visit; the order of a
  // history hangs on it.
  std::string registered_ago = "1 day";
  std::optional<std::string> slip;  // S-<id> when none
  std::optional<std::string> first_name;
};

class PortalDb {
 public:
  DeskDb& db = DeskDb::shared();

  // Takes the next id after the highest one below 10000000, and the default slip carries the same
  // number: with 41 the highest, the visit is 42 and its slip "S-42". The aggregate gives a row
  // even for an empty table, so the first visit gets id 1. Rows with larger ids do not push the
  // sequence up.
  std::int64_t visit(const VisitSeed& v) {
    auto id = db.value(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone, email,"
        " registered_at)"
        " select coalesce(max(id), 0) + 1, $1, coalesce($2, 'S-' || (coalesce(max(id), 0) + 1)), coalesce($3, 'Ada'),"
        " 'Obi', '34', 'Female', $4, $5, now() - $6::interval from public.patients where id < 10000000 returning id",
        sdb::uuid(v.org), v.slip, v.first_name, v.phone, v.email, v.registered_ago);
    return std::stoll(id);
  }

  // A test of the visit; completed ones carry results and a completion time
  // `completed_ago` (an interval) before now.
  void test(std::int64_t visit, const std::string& org, std::string_view name, std::optional<std::string> status,
            std::optional<std::string> results = std::nullopt, std::optional<std::string> completed_ago = {}) {
    // Without completed_ago the subtraction is now() minus null, which is null, so a pending test
    // gets no completion time from the same statement. A missing status is likewise stored as
    // null, which one of the history cases needs.
    auto made = db.sql(
        "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
        " results, completed_at) values ($1, $2, 'code', $3, 'lab', $4, $5, now() - $6::interval)",
        visit, sdb::uuid(org), std::string(name), status, results ? sdb::jsonb(*results) : sdb::null(sdb::Type::Jsonb),
        completed_ago);
    EXPECT_TRUE(made) << made.error().message;
  }

  // A completed test of `org` naming `visit`, written as the sync writes a
  // PC's rows: past the keys that hold a test to its clinic's visits.
  void pushed_test(std::int64_t visit, const std::string& org, std::string_view name, std::string_view results) {
    // The row's clinic may differ from the visit's, which the foreign keys would refuse on the
    // ordinary path used by test(). The name 'Dr Forged' is a marker that a test can search an
    // answer for.
    auto tx = db.as_sync("another-clinics-pc");
    auto made = tx.query(
        "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
        " results, completed_by, completed_at) values ($1, $2, 'code', $3, 'lab', 'completed', $4, 'Dr Forged', now())",
        visit, sdb::uuid(org), std::string(name), sdb::jsonb(std::string(results)));
    EXPECT_TRUE(made) << made.error().message;
    // The server reads on its own connection and sees nothing of the row until this commit.
    auto committed = tx.commit();
    EXPECT_TRUE(committed) << committed.error().message;
  }

  // The number once unlocked this visit.
  void unlocked(std::int64_t visit, const std::string& wa_id) {
    // Only the attempt's outcome matters to the tests: ok is true, so it stands for a finished
    // unlock and no token has to be sent with the visit query.
    auto made = db.sql("insert into public.portal_unlock_attempts (visit_id, wa_id, ok) values ($1, $2, true)",
                       std::to_string(visit), wa_id);
    EXPECT_TRUE(made) << made.error().message;
  }

  // The number sent the clinic this message.
  void message(const std::string& org, const std::string& wa_id, std::string_view body) {
    // Stored as an incoming text. To confirm a number the tests let the body name the slip of a
    // visit the number has at that clinic, so the slip must be seeded to match.
    auto made = db.sql(
        "insert into public.whatsapp_messages (organization_id, wa_id, direction, kind, body)"
        " values ($1, $2, 'in', 'text', $3)",
        sdb::uuid(org), wa_id, std::string(body));
    EXPECT_TRUE(made) << made.error().message;
  }

  // A WhatsApp sign-in whose secret is `secret`, lapsing `expires_in` (an
  // interval, negative for the past) from now; returns its id.
  std::string login(std::string_view status, std::optional<std::string> wa_id, std::string_view secret,
                    std::string_view expires_in = "10 minutes") {
    // Only the hash of the secret is stored; a poll sends the secret itself. The lapse is now()
    // plus the interval, so "-1 second" makes a sign-in that has already lapsed without any
    // waiting.
    return db.value(
        "insert into public.portal_wa_logins (id, code, secret_hash, wa_id, status, expires_at)"
        " values (gen_random_uuid(), upper(substr(md5(random()::text), 1, 6)), $1, $2, $3, now() + $4::interval)"
        " returning id",
        tokens::sha256_hex(secret), wa_id, std::string(status), std::string(expires_in));
  }
};

// The signed result is dereferenced unchecked, so signing has to succeed here. The number must be
// in the digits-only form, as 2348031234567.
std::string wa_session(const Patient& p) { return *portal::sign_wa_session_token(kSecret, p.wa_id); }
// The address goes in as given, neither trimmed nor lowered, which lets a test sign a session in
// capitals.
std::string email_session(std::string_view email) { return *portal::sign_email_session_token(kSecret, email); }

// The visit's id is written as a bare number and a missing unlock as null: visit 42 without one
// gives "visit_id":42,"unlock":null. The token and the unlock are pasted in unescaped, so they
// must hold no quotes or backslashes.
std::string visit_query(std::string_view token, std::int64_t visit, std::optional<std::string> unlock = {}) {
  auto unlock_json = unlock ? "\"" + *unlock + "\"" : std::string("null");
  return fmt::format(
      R"({{"query":"portal","portal":{{"portal_query":"visit","token":"{}","visit_id":{},"unlock":{}}}}})", token,
      visit, unlock_json);
}

std::string history_query(std::string_view token) {
  return fmt::format(R"({{"query":"portal","portal":{{"portal_query":"history","token":"{}"}}}})", token);
}

// The id is pasted in as text and not checked, so a test can send one that is no UUID.
std::string wa_status_query(std::string_view id, std::string_view secret) {
  return fmt::format(R"({{"query":"portal","portal":{{"portal_query":"wa_status","id":"{}","secret":"{}"}}}})", id,
                     secret);
}

// A member's key or an element's index.
struct Step {
  // The constructors are implicit so that a path reads as a plain list, such as {"people", 1,
  // "visits", 0}.
  Step(const char* key) : key(key) {}
  Step(std::size_t index) : index(index) {}
  // Without this overload a literal 0 would be ambiguous, as it converts equally well to a null
  // pointer and to std::size_t.
  Step(int index) : index(static_cast<std::size_t>(index)) {}
  // Decides the kind of step: when it is set, index is not looked at.
  std::optional<std::string_view> key;
  std::size_t index = 0;
};

// The value at a path of keys and indexes; null when there is none.
const Value& at(const Value& value, std::initializer_list<Step> path) {
  // Static because a reference to it is returned. A found value is a reference into the document
  // instead, so the caller has to keep the parsed document alive while using it.
  static const Value kMissing;
  const Value* v = &value;
  for (const auto& step : path) {
    if (step.key) {
      v = v->find(*step.key);
    } else {
      const auto* items = v->get_if<api::json::Array>();
      // An index past the end and a value that is no array both give a null pointer, which ends
      // the walk at kMissing. A wrong shape thus fails a comparison rather than crashing the test.
      v = items && step.index < items->size() ? &(*items)[step.index] : nullptr;
    }
    if (!v) return kMissing;
  }
  return *v;
}

std::string text_at(const Value& value, std::initializer_list<Step> path) {
  const auto* s = at(value, path).get_if<std::string>();
  // The marker differs from an empty string, so a missing member, a null or a number cannot pass
  // for an empty text.
  return s ? *s : "<not a text>";
}

// Takes one visit from refused to opened, then one WhatsApp sign-in from confirmed to used. The
// order counts in the second half, since the first good poll uses the sign-in up.
TEST(Portal, TheIssuesCasesOverHttpWithoutABearerToken) {
  PortalDb seed;
  DeskServer desk;
  // The id is sent as a string, which fails while the request is decoded, so the answer is a 500
  // with the decoder's words and the token "t" is never judged.
  auto bad = desk.query(R"({"query":"portal","portal":{"portal_query":"visit","token":"t","visit_id":"42"}})");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body, R"({"code":"Internal","detail":"invalid type: string \"42\", expected i64"})");

  auto over = desk.query(history_query(""));
  EXPECT_EQ(over.status, 422);
  EXPECT_EQ(over.body, kSessionOver);

  auto org = seed.db.clinic("Ostrel Diagnostics");
  auto patient = new_patient();
  auto session = wa_session(patient);
  // The session is good and only the visit is missing, so the refusal is about the visit and not
  // the session.
  auto unknown = desk.query(visit_query(session, 999999999));
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.body, kNotYours);

  auto visit = seed.visit({.org = org, .phone = patient.typed_phone});
  // Seeded against the order of completion: this one ended 2 hours ago and the blood count 3 hours
  // ago, so the blood count must come first in the answer. The order of insertion would give the
  // opposite.
  seed.test(visit, org, "HIV screening", "completed", R"([{"parameter":"Result","result":"Non-reactive"}])", "2 hours");
  seed.test(visit, org, "Full blood count", "completed", R"([{"parameter":"Hb","result":12.50,"flag":"L"}])",
            "3 hours");
  seed.test(visit, org, "Malaria parasite", "pending");
  // The number owns the visit, but nothing has confirmed it at this clinic and no unlock is sent.
  auto closed = desk.query(visit_query(session, visit));
  EXPECT_EQ(closed.status, 422);
  EXPECT_EQ(closed.body, kPrivate);

  // The unlock is bound to both the visit and the number, and it goes beside the session, not in
  // place of it.
  auto unlock = *portal::sign_unlock_token(kSecret, visit, patient.wa_id);
  auto opened = desk.query(visit_query(session, visit, unlock));
  ASSERT_EQ(opened.status, 200) << opened.body;
  // Checked as raw text because parsing would lose the order of the keys.
  EXPECT_THAT(opened.body,
              ::testing::StartsWith(fmt::format(
                  R"({{"answer":"portal","portal":{{"portal_answer":"visit","document":{{"visit_id":{},)", visit)));
  auto document = parsed(opened.body);
  EXPECT_EQ(text_at(document, {"portal", "document", "clinic", "name"}), "Ostrel Diagnostics");
  const auto& tests = *at(document, {"portal", "document", "tests"}).get_if<api::json::Array>();
  ASSERT_EQ(tests.size(), 2u) << "completed tests only, earliest completion first";
  EXPECT_EQ(text_at(tests[0], {"test_name"}), "Full blood count");
  // The number 12.50 comes back as the text "12.50" with its last zero kept, and the unit and
  // range that were not seeded come back as empty strings. Going through a floating-point number
  // would have given 12.5.
  EXPECT_THAT(opened.body, ::testing::HasSubstr(
                               R"("results":[{"parameter":"Hb","result":"12.50","unit":"","range":"","flag":"L"}])"));
  EXPECT_EQ(text_at(tests[1], {"test_name"}), "HIV screening");

  auto id = seed.login("confirmed", patient.wa_id, "s3cret");
  auto first = desk.query(wa_status_query(id, "s3cret"));
  ASSERT_EQ(first.status, 200) << first.body;
  auto confirmed = parsed(first.body);
  EXPECT_EQ(text_at(confirmed, {"portal", "status", "status"}), "confirmed");
  EXPECT_EQ(text_at(confirmed, {"portal", "status", "phone"}), patient.wa_id);
  auto token = text_at(confirmed, {"portal", "status", "token"});
  // Reads the token back with the same secret, so it is shown to be a working session for this
  // number and not merely some text.
  EXPECT_EQ(portal::portal_session_identity(kSecret, token),
            (portal::PortalIdentity{api::desk::portal::PortalIdentityKind::Phone, patient.wa_id}));
  EXPECT_EQ(first.body, fmt::format(R"({{"answer":"portal","portal":{{"portal_answer":"wa_status","status":)"
                                    R"({{"status":"confirmed","token":"{}","phone":"{}"}}}}}})",
                                    token, patient.wa_id));
  // The same id and secret again: the first poll marked the sign-in used, so no second token is
  // given.
  EXPECT_EQ(desk.query(wa_status_query(id, "s3cret")).body,
            R"({"answer":"portal","portal":{"portal_answer":"wa_status","status":{"status":"used"}}})");
  // With a wrong secret the answer is the one for an unknown sign-in. It does not say "used", so
  // an id alone reveals nothing of the sign-in's state.
  EXPECT_EQ(
      desk.query(wa_status_query(id, "wrong")).body,
      R"({"answer":"portal","portal":{"portal_answer":"wa_status","status":{"status":"expired","waiting":null}}})");
}

// Who may open a visit: the owner checks first, then for a WhatsApp patient
// the unlock, the clinic's confirmation and the sensitive tests.
TEST(Portal, AVisitOpensOnlyForItsOwnerAndOnlyWhenItMay) {
  PortalDb seed;
  DeskServer desk;
  auto org = seed.db.clinic("Hope Hospital");
  auto confirmed_org = seed.db.clinic("Mercy Labs");
  auto other_org = seed.db.clinic("Elsewhere");
  auto patient = new_patient();
  auto stranger = new_patient();

  // The desk's spaced number and the blanks round the address are part of the case: ownership must
  // be found after both are normalised.
  auto plain = seed.visit({.org = org, .phone = patient.typed_phone, .email = "  " + patient.email + " "});
  seed.test(plain, org, "Full blood count", "completed", "[]", "1 hour");
  // Cutting the first three characters and putting "+234 " before the rest gives a third spelling
  // of the same number: 2348031242001 becomes "+234 8031242001".
  auto sensitive = seed.visit({.org = org, .phone = "+234 " + patient.wa_id.substr(3), .email = patient.email});
  seed.test(sensitive, org, "HIV screening", "completed", "[]", "1 hour");
  auto at_confirmed = seed.visit({.org = confirmed_org, .phone = patient.wa_id, .slip = "MC-" + patient.wa_id});
  seed.test(at_confirmed, confirmed_org, "Full blood count", "completed", "[]", "1 hour");
  // Same clinic as the confirmed visit, so only the pregnancy test can be what keeps this one
  // private.
  auto sensitive_confirmed = seed.visit({.org = confirmed_org, .phone = patient.typed_phone});
  seed.test(sensitive_confirmed, confirmed_org, "Pregnancy test", "completed", "[]", "1 hour");
  // Names the slip given to at_confirmed, and so confirms the number for that clinic. The other
  // clinics stay unconfirmed.
  seed.message(confirmed_org, patient.wa_id, "Confirm my number. Slip MC-" + patient.wa_id);
  // Seeded without an e-mail address, so it serves two cases: the e-mail session is refused, and
  // the phone session gets in by the stored unlock.
  auto unlocked_elsewhere = seed.visit({.org = other_org, .phone = patient.typed_phone});
  seed.unlocked(unlocked_elsewhere, patient.wa_id);
  auto strangers = seed.visit({.org = org, .phone = stranger.typed_phone, .email = stranger.email});
  // "12" cannot be read as a WhatsApp number. The address is still the patient's, so a phone
  // session must not get in by way of it.
  auto no_number = seed.visit({.org = org, .phone = "12", .email = patient.email});

  std::string upper_email = patient.email;
  std::transform(upper_email.begin(), upper_email.end(), upper_email.begin(), ::toupper);
  // Signs a phone session limited to one visit, with "only" holding the id as text and the lapse
  // ten minutes ahead, so that it cannot run out during the test.
  auto one_visit = [&](std::string only) {
    return portal::sign_portal_token(
        kSecret,
        api::json::Object{
            {"portal", true}, {"phone", patient.wa_id}, {"only", only}, {"v", 3}, {"exp", tokens::unix_now() + 600}});
  };
  // An e-mail session needs only the matching address and opens sensitive visits too. A phone
  // session also needs a confirmed clinic with no sensitive test, or an unlock that names both
  // this visit and this number. A one-visit token is compared as text: for visit 42, "042" is
  // refused. Tokens of other kinds, such as an unlock or a desk token sent as the session, answer
  // as if the session were over.
  const struct {
    std::string name;
    std::string token;
    std::int64_t visit;
    std::optional<std::string> unlock;
    std::string_view refused;  // empty: the document
  } cases[] = {
      {"e-mail, stored with blanks around it", email_session(patient.email), plain, {}, ""},
      {"e-mail session signed in capitals", email_session(upper_email), plain, {}, ""},
      {"e-mail sees a sensitive visit", email_session(patient.email), sensitive, {}, ""},
      {"e-mail, someone else's visit", email_session(patient.email), strangers, {}, kNotYours},
      {"e-mail, a visit without an address", email_session(patient.email), unlocked_elsewhere, {}, kNotYours},
      {"phone, someone else's visit", wa_session(patient), strangers, {}, kNotYours},
      {"phone, a visit whose number is no WhatsApp number", wa_session(patient), no_number, {}, kNotYours},
      {"phone, no such visit", wa_session(patient), -5, {}, kNotYours},
      {"phone, unconfirmed clinic", wa_session(patient), plain, {}, kPrivate},
      {"phone, confirmed by a message", wa_session(patient), at_confirmed, {}, ""},
      {"phone, confirmed but a sensitive test", wa_session(patient), sensitive_confirmed, {}, kPrivate},
      {"phone, confirmed by an unlock", wa_session(patient), unlocked_elsewhere, {}, ""},
      {"phone, unlocked", wa_session(patient), sensitive, *portal::sign_unlock_token(kSecret, sensitive, patient.wa_id),
       ""},
      {"phone, another visit's unlock", wa_session(patient), sensitive,
       *portal::sign_unlock_token(kSecret, plain, patient.wa_id), kPrivate},
      {"phone, an unlock of another number", wa_session(patient), sensitive,
       *portal::sign_unlock_token(kSecret, sensitive, stranger.wa_id), kPrivate},
      {"one-visit token for it", *one_visit(std::to_string(at_confirmed)), at_confirmed, {}, ""},
      {"one-visit token, unlocked", *one_visit(std::to_string(sensitive)), sensitive,
       *portal::sign_unlock_token(kSecret, sensitive, patient.wa_id), ""},
      {"one-visit token for another visit", *one_visit(std::to_string(plain)), at_confirmed, {}, kSessionOver},
      {"one-visit token naming it with a zero before",
       *one_visit("0" + std::to_string(plain)),
       plain,
       {},
       kSessionOver},
      {"an unlock token alone", *portal::sign_unlock_token(kSecret, plain, patient.wa_id), plain, {}, kSessionOver},
      {"a desk token", desk_token("0192f5d4-0000-7000-8000-000000000001"), plain, {}, kSessionOver},
  };
  // All cases share the rows seeded above. The queries only read, so the order of the cases does
  // not matter.
  for (const auto& c : cases) {
    auto answered = desk.query(visit_query(c.token, c.visit, c.unlock));
    if (c.refused.empty()) {
      EXPECT_EQ(answered.status, 200) << c.name << ": " << answered.body;
      // The parsed document is a temporary that lives to the end of this statement, long enough
      // for the reference at returns. Binding that reference to a name first would leave it
      // dangling.
      EXPECT_EQ(at(parsed(answered.body), {"portal", "document", "visit_id"}), Value(c.visit)) << c.name;
    } else {
      EXPECT_EQ(answered.status, 422) << c.name;
      EXPECT_EQ(answered.body, c.refused) << c.name;
    }
  }
}

// Three visits of one patient at two clinics: an old one that is shown in full, a sensitive one
// whose tests are withheld, and one at an unconfirmed clinic where the person is withheld as well.
TEST(Portal, AWhatsAppHistoryListsEveryClinicAndWithholdsWhatItMust) {
  PortalDb seed;
  DeskServer desk;
  // The blanks round the name are deliberate; the answer must show "Mercy Labs" without them.
  auto confirmed = seed.db.clinic("  Mercy Labs ");
  auto locked = seed.db.clinic("Hope Hospital");
  auto patient = new_patient();
  auto old_visit = seed.visit(
      {.org = confirmed, .phone = patient.typed_phone, .registered_ago = "30 days", .slip = "MC-" + patient.wa_id});
  seed.test(old_visit, confirmed, "Full blood count", "completed", "[]", "29 days");
  // Has no status at all. It is listed as "pending" and counts as a test, but not as a ready one.
  seed.test(old_visit, confirmed, "Malaria parasite", std::nullopt);
  // The HIV test is only pending, yet it already makes the visit private: the name of the test is
  // what must not show.
  auto hiv = seed.visit({.org = confirmed, .phone = patient.wa_id, .registered_ago = "2 days"});
  seed.test(hiv, confirmed, "HIV screening", "pending");
  auto newest = seed.visit({.org = locked, .phone = patient.typed_phone, .registered_ago = "1 hour"});
  seed.test(newest, locked, "Lipid profile", "completed", "[]", "10 minutes");
  // Lower case and without the full stop, and it still has to confirm the number at this clinic.
  seed.message(confirmed, patient.wa_id, "confirm my number slip mc-" + patient.wa_id);
  seed.visit({.org = locked, .phone = new_patient().typed_phone});  // someone else's

  auto answered = desk.query(history_query(wa_session(patient)));
  ASSERT_EQ(answered.status, 200) << answered.body;
  auto history = parsed(answered.body);
  EXPECT_EQ(text_at(history, {"portal", "kind"}), "phone");
  EXPECT_EQ(text_at(history, {"portal", "label"}), patient.wa_id);
  const auto& clinics = *at(history, {"portal", "clinics"}).get_if<api::json::Array>();
  // Stops the test here if the count is off, as both elements are indexed below.
  ASSERT_EQ(clinics.size(), 2u) << answered.body;

  // The newest visit first: at the clinic where the number is not confirmed.
  EXPECT_EQ(text_at(clinics[0], {"id"}), locked);
  EXPECT_EQ(text_at(clinics[0], {"name"}), "Hope Hospital");
  // Put back in quotes so that it can be pasted into the expected JSON. The person has one visit,
  // so the same time stands for last_visit_at and for registered_at.
  auto last_visit = "\"" + text_at(clinics[0], {"last_visit_at"}) + "\"";
  // Matched as text to pin down the whole locked person. For visit 57 the key ends in ":v57" and
  // the slip is "S-57". Name, age, sex and record number are withheld, while the slip, the date
  // and the counts still show, so the patient can tell which visit to unlock.
  EXPECT_THAT(answered.body, ::testing::HasSubstr(fmt::format(
                                 R"({{"key":"{}:v{}","name":"Locked record","age":null,"sex":null,"mrn":null,)"
                                 R"("last_visit_at":{},"visits":[{{"id":{},"slip_number":"S-{}","registered_at":{},)"
                                 R"("private":true,"test_count":1,"ready_count":1,"tests":[]}}]}})",
                                 locked, newest, last_visit, newest, newest, last_visit)));

  EXPECT_EQ(text_at(clinics[1], {"name"}), "Mercy Labs");
  const auto& person = at(clinics[1], {"people", 0});
  // The name shows although this person's visit is private: at a confirmed clinic only the
  // sensitive visit's tests are held back.
  EXPECT_EQ(text_at(person, {"name"}), "Ada Obi");
  EXPECT_EQ(text_at(person, {"age"}), "34");
  const auto& visits = *at(person, {"visits"}).get_if<api::json::Array>();
  ASSERT_EQ(visits.size(), 1u) << "a visit without a profile is a person of its own";
  EXPECT_EQ(at(visits[0], {"id"}), Value(hiv));
  EXPECT_EQ(at(visits[0], {"private"}), Value(true));
  EXPECT_EQ(at(visits[0], {"test_count"}), Value(1));
  EXPECT_EQ(at(visits[0], {"tests"}), Value(api::json::Array{}));
  // Visits without a profile are not merged into one person, so the visit of 30 days ago is the
  // second person, after the one of 2 days ago.
  const auto& older = at(clinics[1], {"people", 1, "visits", 0});
  EXPECT_EQ(at(older, {"id"}), Value(old_visit));
  EXPECT_EQ(at(older, {"private"}), Value(false));
  EXPECT_EQ(at(older, {"ready_count"}), Value(1));
  const auto& tests = *at(older, {"tests"}).get_if<api::json::Array>();
  ASSERT_EQ(tests.size(), 2u);
  std::vector<std::string> statuses = {text_at(tests[0], {"status"}), text_at(tests[1], {"status"})};
  // Sorted because the order between a completed test and one without a completion time is not
  // what is being checked.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"completed", "pending"}));
}

// A test of another clinic naming a visit is none of the visit's: the
// patient's history counts and lists the visit's own clinic's tests, the
// visit's report under its letterhead shows them alone, and it does not make
// the visit private.
TEST(Portal, AnotherClinicsTestNamingAVisitShowsNowhere) {
  PortalDb seed;
  DeskServer desk;
  auto org = seed.db.clinic("Mercy Labs");
  auto forger = seed.db.clinic("Elsewhere Labs");
  auto patient = new_patient();
  auto visit =
      seed.visit({.org = org, .phone = patient.typed_phone, .email = patient.email, .slip = "MC-" + patient.wa_id});
  seed.test(visit, org, "Full blood count", "completed", "[]", "1 hour");
  // Confirms the clinic, so the phone session sees the visit open. Otherwise it would be private
  // for that reason, and the other clinic's HIV test could not be ruled out as the cause.
  seed.message(org, patient.wa_id, "Confirm my number. Slip MC-" + patient.wa_id);
  seed.pushed_test(visit, forger, "HIV 1/2 Antibody", R"([{"parameter":"HIV 1/2","result":"Reactive","flag":"H"}])");

  // Both kinds of session are tried, as each finds the patient's visits by a different column.
  // Only the phone session could turn private through the other clinic's test.
  for (const auto& session : {email_session(patient.email), wa_session(patient)}) {
    auto history = desk.query(history_query(session));
    ASSERT_EQ(history.status, 200) << history.body;
    EXPECT_THAT(history.body, ::testing::Not(::testing::HasSubstr("HIV"))) << history.body;
    auto listing = parsed(history.body);
    const auto& listed = at(listing, {"portal", "clinics", 0, "people", 0, "visits", 0});
    EXPECT_EQ(at(listed, {"id"}), Value(visit));
    EXPECT_EQ(at(listed, {"private"}), Value(false)) << history.body;
    // One, not two: the count must leave the other clinic's row out just as the list does.
    EXPECT_EQ(at(listed, {"test_count"}), Value(1)) << history.body;
    EXPECT_EQ(at(listed, {"ready_count"}), Value(1)) << history.body;

    auto report = desk.query(visit_query(session, visit));
    ASSERT_EQ(report.status, 200) << report.body;
    // Searches the whole body for the name written by pushed_test, so a leak through any field is
    // caught, not only through the list of tests.
    EXPECT_THAT(report.body, ::testing::Not(::testing::HasSubstr("Forged"))) << report.body;
    auto document = parsed(report.body);
    const auto& tests = *at(document, {"portal", "document", "tests"}).get_if<api::json::Array>();
    ASSERT_EQ(tests.size(), 1u) << report.body;
    EXPECT_EQ(text_at(tests[0], {"test_name"}), "Full blood count");
  }
}

// A report shows a signature image of its own clinic alone: a test of the
// clinic naming another clinic's image (stored before the cloud checked what
// a push names) shows none, though the portal reads past the policies.
TEST(Portal, AReportShowsItsOwnClinicsSignatureImagesAlone) {
  PortalDb seed;
  DeskServer desk;
  auto org = seed.db.clinic("Mercy Labs");
  auto other = seed.db.clinic("Elsewhere Labs");
  auto patient = new_patient();
  auto visit = seed.visit({.org = org, .phone = patient.typed_phone, .email = patient.email});
  // The completion times fix the order in the report: the blood count is tests[0] and the malaria
  // test tests[1], and the checks below rely on that.
  seed.test(visit, org, "Full blood count", "completed", "[]", "2 hours");
  seed.test(visit, org, "Malaria parasite", "completed", "[]", "1 hour");
  // Each image is stored under a member of its own clinic, and its id is what a test's signature
  // reference names.
  auto signature = [&](const std::string& clinic, std::string_view image) {
    return seed.db.value(
        "insert into public.zizo_signatures (organization_id, owner_id, image) values ($1, $2, $3) returning id",
        sdb::uuid(clinic), sdb::uuid(seed.db.member(clinic, "lab")), std::string(image));
  };
  auto own = signature(org, "data:image/png;base64,T1dO");
  auto theirs = signature(other, "data:image/png;base64,VEhFSVJT");
  // As the sync wrote a PC's rows then; no writer may store it now.
  auto pushed = seed.db.as_sync("another-clinics-pc");
  // One statement writes both references as 'zizo-signature:' and an id: the blood count names the
  // clinic's own image and the malaria test the other clinic's. Apart from the owner of the image
  // the two references are alike.
  ASSERT_TRUE(
      pushed.query("update public.patient_tests set completed_by_signature_url = 'zizo-signature:' ||"
                   " case test_name when 'Full blood count' then $2 else $3 end where patient_id = $1",
                   visit, own, theirs));
  ASSERT_TRUE(pushed.commit());

  auto report = desk.query(visit_query(email_session(patient.email), visit));
  ASSERT_EQ(report.status, 200) << report.body;
  auto document = parsed(report.body);
  const auto& tests = *at(document, {"portal", "document", "tests"}).get_if<api::json::Array>();
  ASSERT_EQ(tests.size(), 2u) << report.body;
  // The stored reference is replaced by the image itself.
  EXPECT_EQ(text_at(tests[0], {"completed_by_signature_url"}), "data:image/png;base64,T1dO");
  // Null, and not the bare reference, so the report does not even carry the other image's id.
  EXPECT_EQ(at(tests[1], {"completed_by_signature_url"}), Value(nullptr)) << report.body;
  EXPECT_THAT(report.body, ::testing::Not(::testing::HasSubstr("VEhFSVJT")));
}

TEST(Portal, AnEmailHistoryFindsTheAddressHoweverItWasTyped) {
  PortalDb seed;
  DeskServer desk;
  auto org = seed.db.clinic("Ostrel Diagnostics");
  auto patient = new_patient();
  std::string shouted = patient.email;
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
  // The number is nobody's in these tests, so only the address can tie the visit to the patient.
  // It is stored in capitals with blanks round it, while the session holds it in lower case.
  auto visit = seed.visit({.org = org, .phone = "08000000000", .email = "  " + shouted + " "});
  seed.test(visit, org, "HIV screening", "completed", "[]", "1 hour");

  auto answered = desk.query(history_query(email_session(patient.email)));
  ASSERT_EQ(answered.status, 200) << answered.body;
  auto history = parsed(answered.body);
  EXPECT_EQ(text_at(history, {"portal", "kind"}), "email");
  EXPECT_EQ(text_at(history, {"portal", "label"}), patient.email);
  const auto& found = at(history, {"portal", "clinics", 0, "people", 0, "visits", 0});
  EXPECT_EQ(at(found, {"id"}), Value(visit));
  // The HIV test does not make the visit private for an e-mail session, unlike in a WhatsApp
  // history.
  EXPECT_EQ(at(found, {"private"}), Value(false));
  EXPECT_EQ(text_at(found, {"tests", 0, "test_name"}), "HIV screening");
  // Every visit the history lists opens.
  EXPECT_EQ(desk.query(visit_query(email_session(patient.email), visit)).status, 200);

  // This address ends in the patient's own, so a match on part of the address would find the
  // visit. An address without visits gets an empty list, not a refusal.
  auto nobody = desk.query(history_query(email_session("nobody." + patient.email)));
  EXPECT_EQ(nobody.body, R"({"answer":"portal","portal":{"portal_answer":"history","kind":"email","label":"nobody.)" +
                             patient.email + R"(","clinics":[]}})");
}

TEST(Portal, APollAnswersEachStateOfASignIn) {
  PortalDb seed;
  DeskServer desk;
  auto wa_id = new_patient().wa_id;
  // The stored status alone does not settle the answer. A lapsed pending sign-in was waiting for
  // the "message", a lapsed asked one for the "answer". A cancelled one is "declined" when it has
  // a number and "undelivered" when it has none. A confirmed one without a number gives no
  // session: it is expired, waiting for nothing while it is live and for the "message" once it has
  // lapsed. An id that is no UUID and an unknown one answer alike.
  const struct {
    std::string name;
    std::string id;
    std::string status;
  } cases[] = {
      {"pending", seed.login("pending", std::nullopt, "s"), R"({"status":"pending"})"},
      {"pending, lapsed", seed.login("pending", std::nullopt, "s", "-1 second"),
       R"({"status":"expired","waiting":"message"})"},
      {"asked", seed.login("asked", wa_id, "s"), R"({"status":"asked"})"},
      {"asked, lapsed", seed.login("asked", wa_id, "s", "-1 second"), R"({"status":"expired","waiting":"answer"})"},
      {"declined", seed.login("cancelled", wa_id, "s"), R"({"status":"declined"})"},
      {"undelivered", seed.login("cancelled", std::nullopt, "s"), R"({"status":"undelivered"})"},
      {"used", seed.login("used", wa_id, "s"), R"({"status":"used"})"},
      {"confirmed without a number", seed.login("confirmed", std::nullopt, "s"),
       R"({"status":"expired","waiting":null})"},
      {"confirmed without a number, lapsed", seed.login("confirmed", std::nullopt, "s", "-1 second"),
       R"({"status":"expired","waiting":"message"})"},
      {"not a UUID", "not-a-uuid", R"({"status":"expired","waiting":null})"},
      {"an unknown sign-in", "0192f5d4-0000-7000-8000-0000000000ff", R"({"status":"expired","waiting":null})"},
  };
  for (const auto& c : cases) {
    // Every row was seeded with the secret "s", so what differs between the answers comes from the
    // row and not from the secret.
    auto answered = desk.query(wa_status_query(c.id, "s"));
    EXPECT_EQ(answered.status, 200) << c.name;
    EXPECT_EQ(answered.body, R"({"answer":"portal","portal":{"portal_answer":"wa_status","status":)" + c.status + "}}")
        << c.name;
  }

  // A confirmed sign-in that lapsed still gives its session, once; its id may
  // come in braces and in capitals.
  auto late = seed.login("confirmed", wa_id, "s", "-1 hour");
  std::string braced = "{" + late + "}";
  std::transform(braced.begin(), braced.end(), braced.begin(), ::toupper);
  // Differs from the real secret only in case. It goes first because a good poll would use the
  // sign-in up and leave nothing for this check to find unchanged.
  auto wrong = desk.query(wa_status_query(braced, "S"));
  EXPECT_THAT(wrong.body, ::testing::HasSubstr(R"("waiting":null)"));
  EXPECT_EQ(seed.db.value("select status from public.portal_wa_logins where id = $1", sdb::uuid(late)), "confirmed")
      << "a wrong secret changes nothing";
  EXPECT_THAT(desk.query(wa_status_query(braced, "s")).body, ::testing::HasSubstr(R"("status":"confirmed","token")"));
  // Read from the table, since the answer "confirmed" does not itself show that the sign-in was
  // spent.
  EXPECT_EQ(seed.db.value("select status from public.portal_wa_logins where id = $1", sdb::uuid(late)), "used");
}

// Two polls of one confirmed sign-in at once: the row lock makes them take
// turns, and only the first signs a session.
TEST(Portal, TwoPollsAtOnceIssueOneSession) {
  PortalDb seed;
  DeskServer desk;
  auto id = seed.login("confirmed", new_patient().wa_id, "s");
  // Takes the row's lock on a connection of its own before the polls start, so that both are sure
  // to be waiting at the same time. Without it one poll might finish before the other began, and
  // the race would go untested.
  auto holder = sdb::Tx::begin(seed.db.admin());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->query("select 1 from public.portal_wa_logins where id = $1 for update", sdb::uuid(id)));
  std::string answers[2];
  std::thread polls[2];
  // i is captured by value because the loop goes on changing it. Each thread writes to its own
  // element, so the answers need no lock.
  for (int i = 0; i < 2; ++i)
    polls[i] = std::thread([&, i] { answers[i] = desk.query(wa_status_query(id, "s")).body; });
  // pg_locks covers the whole database server, so nothing else may be waiting for a lock while
  // this test runs, or the count would not be exactly 2.
  EXPECT_TRUE(testing::eventually([&] {
    return seed.db.value("select count(*) from pg_catalog.pg_locks where not granted") == "2";
  })) << "both polls wait for the row";
  // Lets the first poll through; the second gets the row after that and finds it used.
  ASSERT_TRUE(holder->commit());
  // The answers may be read only once both threads have ended.
  for (auto& poll : polls) poll.join();
  int confirmed = 0, used = 0;
  for (const auto& answer : answers) {
    // Adds 1 when the text is found and 0 when it is not. Which poll wins is left open, so the
    // totals are checked and not the elements.
    confirmed += answer.find(R"("status":"confirmed")") != std::string::npos;
    used += answer.find(R"("status":"used")") != std::string::npos;
  }
  EXPECT_EQ(confirmed, 1) << answers[0] << "\n" << answers[1];
  EXPECT_EQ(used, 1) << answers[0] << "\n" << answers[1];
}

TEST(Portal, TheWhatsAppNumberIsShownAsPatientsDialIt) {
  // The server is already up when the variables are set below, so the number has to be read at
  // each query and not once at the start.
  DeskServer desk;
  // The first variable wins unless it is unset or blank; only then is the second one read. "none
  // yet" is neither, so it gives null without falling back. Blanks and punctuation go: "+1 (415)
  // 555-2671" becomes "+14155552671". A Nigerian number is grouped as "+234 803 123 4567", while
  // "08031234567" only gets a plus before it, as no country code is worked out.
  const struct {
    std::optional<std::string> number;
    std::optional<std::string> public_number;
    std::string answer;
  } cases[] = {
      {"+234 803 123 4567", std::nullopt, R"("+234 803 123 4567")"},
      {" 2348031234567\n", "14155552671", R"("+234 803 123 4567")"},
      {"08031234567", std::nullopt, R"("+08031234567")"},
      {std::nullopt, "+1 (415) 555-2671", R"("+14155552671")"},
      {"   ", "14155552671", R"("+14155552671")"},
      {"none yet", "14155552671", "null"},
      {std::nullopt, std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv number("OSTREL_WA_NUMBER", c.number);
    testing::ScopedEnv public_number("NEXT_PUBLIC_OSTREL_WA_NUMBER", c.public_number);
    auto answered = desk.query(R"({"query":"portal","portal":{"portal_query":"wa_number"}})");
    EXPECT_EQ(answered.body, R"({"answer":"portal","portal":{"portal_answer":"wa_number","number":)" + c.answer + "}}")
        << c.number.value_or("<unset>");
  }
}

// A confirmation look-up that fails leaves the transaction aborted; the
// answer waits for the commit, which fails, so the patient gets no answer
// built on a partial read.
TEST(Portal, AFailedConfirmationLookUpAnswersInternal) {
  PortalDb seed;
  DeskServer desk;
  auto org = seed.db.clinic();
  auto patient = new_patient();
  seed.visit({.org = org, .phone = patient.typed_phone});
  // Set up before the grant is taken away, and run on every way out, a failed ASSERT included. The
  // database is shared, so without the grant later tests of the portal would fail too.
  struct Regrant {
    DeskDb& db;
    ~Regrant() { db.sql("grant select on public.portal_unlock_attempts to service_role"); }
  } regrant{seed.db};
  // Makes the look-up fail inside Postgres while the rest of the history can still be read, which
  // is the partial read that must not be answered.
  ASSERT_TRUE(seed.db.sql("revoke select on public.portal_unlock_attempts from service_role"));
  testing::LogCapture log;
  auto answered = desk.query(history_query(wa_session(patient)));
  EXPECT_EQ(answered.status, 500);
  EXPECT_EQ(answered.body, kInternal);
  // The patient gets only the general body; the cause has to be found in the desk's log.
  EXPECT_TRUE(log.has("desk: ")) << log.text();
}

// The portal's transaction is opened before the query is looked at, so every
// query answers Internal when it cannot be.
TEST(Portal, EveryQueryAnswersInternalWithoutItsTransaction) {
  auto& db = DeskDb::shared();
  // Roles belong to the whole database server and not to one database, so this one may be left
  // from an earlier test. "create role" has no "if not exists", hence the look in pg_roles first.
  ASSERT_TRUE(
      db.sql("do $$ begin if not exists (select from pg_roles where rolname = 'portal_outsider') then"
             " create role portal_outsider login; end if; end $$"));
  // The role may log in but is granted nothing else, so the pool opens and the failure comes only
  // when the portal starts its transaction.
  auto pool = sdb::Pool::open(zizo::testing::cluster().conninfo(db.name()) + " user=portal_outsider");
  ASSERT_TRUE(pool) << pool.error().message;
  DeskServer desk({}, *pool);
  // Given a transaction, none of these would answer Internal: the number comes from the
  // environment, an empty token is a session that is over, and "x" is an unknown sign-in. Getting
  // Internal for all three shows that the transaction comes first.
  for (std::string body : {std::string(R"({"query":"portal","portal":{"portal_query":"wa_number"}})"),
                           history_query(""), wa_status_query("x", "y")}) {
    // A new capture for each query, so the line logged for one cannot stand in for the next.
    testing::LogCapture log;
    auto answered = desk.query(body);
    EXPECT_EQ(answered.status, 500) << body;
    EXPECT_EQ(answered.body, kInternal) << body;
    EXPECT_TRUE(log.has("desk: ")) << log.text();
  }
}

}  // namespace
}  // namespace zizo::server::desk
