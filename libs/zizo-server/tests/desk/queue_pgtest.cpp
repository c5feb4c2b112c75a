// The reception desk's reads over HTTP: the live queue of a period, the
// patient search and the same-person check of a new registration.

#include "clinic_rows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace boost_json = boost::json;

// An instant `ago` (an interval) before the database's now, as a desk writes it.
std::string since(DeskDb& db, std::string_view ago) {
  // The quoted T and Z in the pattern are literal letters, so the text is a true UTC instant just
  // because the value is first shifted to UTC. The interval is taken from the database's clock, so
  // the test machine's clock plays no part in where the period starts.
  return db.value(R"(select to_char((now() - $1::interval) at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'))",
                  std::string(ago));
}

// Asks for the queue as `user` and hands back the visits alone. `from` is pasted into the JSON as
// it stands, so it must hold no quote or backslash. The checks are EXPECT because a function that
// returns a value cannot use ASSERT; after a refusal the missing keys then throw, which also fails
// the test.
boost_json::array queue(DeskServer& desk, const std::string& user, const std::string& from) {
  auto answered = desk.query(R"({"query":"queue","since":")" + from + R"("})", desk_token(user));
  EXPECT_EQ(answered.status, 200) << answered.body;
  auto body = boost_json::parse(answered.body).as_object();
  EXPECT_EQ(body.at("answer"), "queue");
  return body.at("visits").as_array();
}

// The answer carries ids as JSON numbers while the fixtures return them as text, so each id is
// serialized before it is compared. An id sent as a JSON string would keep its quotes and fail to
// match. The order of the list is kept, so callers check sorting too.
std::vector<std::string> ids_of(const boost_json::array& list) {
  std::vector<std::string> ids;
  for (const auto& item : list) ids.push_back(boost_json::serialize(item.at("id")));
  return ids;
}

TEST(Queue, ASinceThatIsNotADateTimeIsRefusedBeforeAnyRead) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto user = desk_token(db.member(db.clinic()));
  // In turn: no time, no offset, a space before the offset, and nothing at all. Each has to give
  // the same refusal.
  for (std::string_view text : {"2024-05-01", "2024-05-01T08:00:00", "2024-05-01T08:00:00 +01:00", ""}) {
    auto answered = desk.query(R"({"query":"queue","since":")" + std::string(text) + R"("})", user);
    EXPECT_EQ(answered.status, 500) << text;
    EXPECT_EQ(answered.body, R"({"code":"Internal","detail":"since is not a timestamp"})") << text;
  }
  // A space in place of the T is accepted as long as the offset follows the seconds directly. The
  // clinic is new and has no visits, so the whole body can be compared.
  auto spaced = desk.query(R"({"query":"queue","since":"2024-05-01 08:00:00+01:00"})", user);
  EXPECT_EQ(spaced.status, 200);
  EXPECT_EQ(spaced.body, R"({"answer":"queue","visits":[]})");
}

// Plants one visit for each case of the period filter, then checks which come back, in what order
// and with which values. Of this clinic's four visits two are expected: one registered within the
// day and one older visit with recent work. A visit of a second clinic must stay out.
TEST(Queue, VisitsOfThePeriodWithAllTheirTests) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  ClinicRows clinic(db);
  auto user = db.member(clinic.org());

  auto today = clinic.visit("", "1 hour");
  clinic.test(today, "fbc", "completed", "lab", "30 minutes", "50 minutes");
  clinic.test(today, "usg", "in_progress", "radiology", "", "40 minutes");
  // Status and department are matched by exact spelling. "In_Progress" comes back as pending and
  // "Radiology" as lab, and on the next row the empty status and the trailing space in "radiology
  // " fall back in the same way.
  clinic.test(today, "xray", "In_Progress", "Radiology", "", "30 minutes");
  clinic.test(today, "ct", "", "radiology ", "", "20 minutes");
  // The three amounts cover a fraction of a kobo, a null and a plain half naira. They come back as
  // kobo: 12.345 naira is 1234.5 and rounds to 1235, null becomes 0, and 0.5 becomes 50.
  clinic.run(
      "update public.patients set net_amount = 12.345, paid_amount = null, written_off_amount = 0.5,"
      " referred_by = 'Dr. Sample', mrn = 'OSR-000001', middle_name = 'Chi' where id = $1::bigint",
      today);
  // Registered well before the one-day period, but with one test completed two hours ago and
  // another still pending, so it belongs in the answer. Compare `stale` below, whose single test
  // was completed five days ago and which is left out.
  auto last_week = clinic.visit("", "7 days");
  clinic.test(last_week, "esr", "completed", "lab", "2 hours", "7 days");
  clinic.test(last_week, "pcv", "pending", "lab", "", "6 days");
  // Registered inside the period but with no test, so it is missing from the expected ids even
  // though it is the newest visit of all.
  auto untested = clinic.visit("", "10 minutes");
  auto stale = clinic.visit("", "7 days");
  clinic.test(stale, "esr", "completed", "lab", "5 days", "7 days");
  ClinicRows other(db);
  other.test(other.visit("", "1 hour"), "fbc", "pending");

  auto visits = queue(desk, user, since(db, "1 day"));
  EXPECT_EQ(ids_of(visits), (std::vector<std::string>{today, last_week})) << "newest registration first";
  const auto& first = visits[0].as_object();
  // The expected time is read back from the row, since the fixture set it relative to the
  // database's now. MS cuts it to three digits, the precision the answer uses.
  auto registered = db.value(
      R"(select to_char(registered_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') from public.patients where id = $1::bigint)",
      today);
  auto completed = db.value(
      R"(select to_char(completed_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') from public.patient_tests where patient_id = $1::bigint and test_id = 'fbc')",
      today);
  EXPECT_EQ(boost_json::serialize(first.at("slip_number")), R"("T-)" + today + R"(")");
  EXPECT_EQ(first.at("registered_at"), boost_json::value(registered));
  // Checks the expected text itself, so that a wrong pattern in the query above cannot agree with
  // an equally wrong answer.
  EXPECT_THAT(registered, ::testing::MatchesRegex(kMillisTime));
  EXPECT_EQ(boost_json::serialize(first.at("middle_name")), R"("Chi")");
  EXPECT_EQ(first.at("mrn"), "OSR-000001");
  EXPECT_EQ(first.at("referred_by"), "Dr. Sample");
  EXPECT_EQ(first.at("net"), 1235) << "12.345 naira, the half kobo away from zero";
  EXPECT_EQ(first.at("paid"), 0);
  EXPECT_EQ(first.at("written_off"), 50);
  const auto& tests = first.at("tests").as_array();
  // ASSERT, because the loop below indexes `expected` by the position in the answer, and a fifth
  // test would read past its four entries.
  ASSERT_EQ(tests.size(), 4u);
  const struct {
    std::string test_id;
    std::string department;
    std::string status;
  } expected[] = {{"fbc", "lab", "completed"},
                  {"usg", "radiology", "in_progress"},
                  {"xray", "lab", "pending"},
                  {"ct", "lab", "pending"}};
  for (std::size_t i = 0; i < tests.size(); ++i) {
    EXPECT_EQ(tests[i].at("test_id"), boost_json::value(expected[i].test_id));
    EXPECT_EQ(tests[i].at("test_name"), boost_json::value(expected[i].test_id + " test"));
    EXPECT_EQ(tests[i].at("department"), boost_json::value(expected[i].department)) << expected[i].test_id;
    EXPECT_EQ(tests[i].at("status"), boost_json::value(expected[i].status)) << expected[i].test_id;
    EXPECT_EQ(tests[i].at("package_name"), nullptr);
  }
  EXPECT_EQ(tests[0].at("completed_at"), boost_json::value(completed));
  EXPECT_EQ(tests[1].at("completed_at"), nullptr);
  EXPECT_EQ(visits[1].at("tests").as_array().size(), 2u) << "an older visit comes with its pending tests too";
  (void)untested;
}

// Plants 6000 visits, each a second older than the one before, so the lowest id is the newest. The
// answer must stop at 5000: ids base + 1 to base + 5000 come back and the 1000 oldest are cut. All
// 6000 lie within 100 minutes, so the one-day period cuts none of them.
TEST(Queue, HoldsTheFiveThousandNewestVisits) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  ClinicRows clinic(db);
  // Above every id the other tests wrote, whichever ran before.
  auto base = id_of(db.value("select coalesce(max(id), 0) from public.patients where id < 10000000"));
  // One statement writes both tables: the ids returned by the first insert feed the second. Each
  // visit needs its test row, because a visit without tests does not appear in the queue.
  clinic.run(
      "with v as (insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
      " registered_at) select $2::bigint + n, $1, 'Q-' || n, 'Ada', 'Obi', '30', 'F', '0803',"
      " now() - n * interval '1 second' from generate_series(1, 6000) n returning id)"
      " insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status)"
      " select id, $1, 'fbc', 'FBC', 'lab', 'pending' from v",
      sdb::uuid(clinic.org()), std::to_string(base));
  auto visits = queue(desk, db.member(clinic.org()), since(db, "1 day"));
  ASSERT_EQ(visits.size(), 5000u);
  EXPECT_EQ(visits.front().at("id"), base + 1);
  EXPECT_EQ(visits.back().at("id"), base + 5000);
}

boost_json::array profiles(DeskServer& desk, const std::string& user, std::string_view text) {
  // The request is built as a JSON object so that the typed text is escaped. The search for a
  // single backslash below depends on this; pasted in raw, it would break the JSON.
  boost_json::object request{{"query", "find_profiles"}, {"text", text}};
  auto answered = desk.query(boost_json::serialize(request), desk_token(user));
  EXPECT_EQ(answered.status, 200) << answered.body;
  return boost_json::parse(answered.body).at("profiles").as_array();
}

// The typed text is trimmed and matched without regard to case against the name, phone and MRN,
// but otherwise taken literally. A double space between names finds nothing, and "08031234567"
// does not find a number stored with spaces, while "0803 123" does.
TEST(FindProfiles, MatchesNamePhoneOrMrnAsTyped) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  ClinicRows clinic(db);
  auto user = db.member(clinic.org());
  auto adebayo = clinic.profile("Adebayo", "Okafor", "0803 123 4567", "5 days");
  // Percent, underscore and backslash are special in an SQL LIKE pattern. If "50%" were used
  // unescaped it would also match `fiftyish`, and "a_b" would also match `plain`; these two decoys
  // make such a slip visible.
  auto percent = clinic.profile("Fifty50%", "Off", "", "4 days");
  auto fiftyish = clinic.profile("Fifty50x", "Off", "", "3 days");
  auto underscore = clinic.profile("a_b", "Under", "", "2 days");
  auto plain = clinic.profile("axb", "Under", "", "2 days");
  auto slash = clinic.profile("back\\slash", "Name", "", "1 day");
  // The middle name is a single space. It must count as no middle name, or "ada obi" would not
  // match across the gap it leaves.
  auto obi = clinic.profile("Ada", "Obi", "", "1 day", " ");
  ClinicRows other(db);
  other.profile("Adebayo", "Elsewhere", "");

  const struct {
    std::string typed;
    std::vector<std::string> found;
  } cases[] = {
      {"   ", {}},
      {"ADE", {adebayo}},
      {"  adebayo okafor ", {adebayo}},
      {"50%", {percent}},
      {"a_b", {underscore}},
      {"\\", {slash}},
      {"ada obi", {obi}},
      {"Ada  Obi", {}},
      {"08031234567", {}},
      {"0803 123", {adebayo}},
      {"t-" + adebayo, {adebayo}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& hit : profiles(desk, user, c.typed)) ids.push_back(boost_json::serialize(hit.at("id")));
    EXPECT_EQ(ids, c.found) << c.typed;
  }
  (void)fiftyish;
  (void)plain;
}

TEST(FindProfiles, TenNewestWithAgeOutstandingAndWallets) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  ClinicRows clinic(db);
  auto user = db.member(clinic.org());
  std::vector<std::string> made;
  // Profiles are made from 20 days old down to 9, so the last one made is the newest. With a limit
  // of ten, the two oldest have no place in the list.
  for (int i = 0; i < 12; ++i) made.push_back(clinic.profile("Kemi", "Lawal", "", std::to_string(20 - i) + " days"));
  auto hits = profiles(desk, user, "kemi");
  ASSERT_EQ(hits.size(), 10u);
  EXPECT_EQ(boost_json::serialize(hits.front().at("id")), made.back()) << "the newest profile first";

  auto ngozi = clinic.profile("Ngozi", "Eze", "0803", "1 day", "Ann");
  // A balance below zero means nothing is owed, so -500 must come back as an outstanding amount of
  // 0.
  clinic.run("update public.patient_profiles set outstanding_balance = -500, email = 'n@x.test' where id = $1::bigint",
             ngozi);
  auto first = clinic.wallet("First", "0");
  auto second = clinic.wallet("Second", "0");
  // The visits are planted out of date order. The last age is 42, from the visit of one day ago,
  // though it has no wallet. Wallets are listed by latest use, each once: `second` at 2 days comes
  // before `first` at 3, and its older use at 5 days adds nothing.
  clinic.visit(ngozi, "3 days", "40", first);
  clinic.visit(ngozi, "2 days", "41", second);
  clinic.visit(ngozi, "1 day", "42", "");
  clinic.visit(ngozi, "5 days", "39", second);
  auto found = profiles(desk, user, "ngozi");
  ASSERT_EQ(found.size(), 1u);
  auto uuid = db.value("select uuid::text from public.patient_profiles where id = $1::bigint", ngozi);
  EXPECT_EQ(boost_json::serialize(found[0]),
            R"({"id":)" + ngozi + R"(,"uuid":")" + uuid + R"(","mrn":"T-)" + ngozi +
                R"(","first_name":"Ngozi","middle_name":"Ann","surname":"Eze","phone":"0803","email":"n@x.test",)"
                R"("address":null,"sex":null,"outstanding":0,"last_age":"42","wallet_ids":[")" +
                second + R"(",")" + first + R"("]})");
  // Profiles without any visit: the last age is null, but the wallet list is an empty array rather
  // than null.
  auto bare = profiles(desk, user, "lawal");
  EXPECT_EQ(bare.front().at("last_age"), nullptr);
  EXPECT_EQ(boost_json::serialize(bare.front().at("wallet_ids")), "[]");
}

std::string same(DeskServer& desk, const std::string& user, std::string_view phone, std::string_view first,
                 std::string_view surname) {
  boost_json::object request{{"query", "same_profile"}, {"phone", phone}, {"first_name", first}, {"surname", surname}};
  auto answered = desk.query(boost_json::serialize(request), desk_token(user));
  EXPECT_EQ(answered.status, 200) << answered.body;
  auto profile = boost_json::parse(answered.body).at("profile");
  return profile.is_null() ? "none" : boost_json::serialize(profile.at("id"));
}

// A match needs the same phone number and the same name once both are put in a common form, and
// the oldest such profile wins. `chidi` and `younger` agree on both, so `chidi` is expected each
// time. The older profile in the other clinic must not be found.
TEST(SameProfile, TheOldestProfileWithTheSameNumberAndName) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  ClinicRows clinic(db);
  auto user = db.member(clinic.org());
  auto chidi = clinic.profile("Chidi", "Okeke", "0803 123 4567", "3 days");
  auto younger = clinic.profile("CHIDI ", "okeke", "+234 803 123 4567", "1 day");
  auto hyphen = clinic.profile("Ngozi-Ann", "Eze", "07011112222", "2 days");
  auto spaced = clinic.profile("ngozi ann", "Eze", "08099990000", "2 days");
  auto dots = clinic.profile("...", "Dot", "08055556666", "2 days");
  auto short_phone = clinic.profile("Tobi", "Ade", "1234567", "2 days");
  ClinicRows other(db);
  other.profile("Chidi", "Okeke", "08031234567", "9 days");

  // The phones "+234 803 123 4567" and "08031234567" count as one number, but a shortened one does
  // not match. In names, case, outer spaces and punctuation are ignored and runs of spaces count
  // as one. A hyphen vanishes rather than becoming a space, so "Ngozi-Ann" equals "ngoziann" and
  // not "ngozi ann". A blank name finds nobody, yet "!!" finds "...", as both are non-blank and
  // reduce to the same nothing.
  const struct {
    std::string phone, first, surname, found;
  } cases[] = {
      {"+234 803 123 4567", "Chidi", "Okeke", chidi},
      {"08031234567", "  chidi", "OKEKE!", chidi},
      {"803123456", "Chidi", "Okeke", "none"},
      {"803 123", "Chidi", "Okeke", "none"},
      {"08031234567", "Chidi", "   ", "none"},
      {"08031234567", "", "Okeke", "none"},
      {"07011112222", "ngoziann", "Eze", hyphen},
      {"07011112222", "Ngozi Ann", "Eze", "none"},
      {"08099990000", "Ngozi-Ann", "Eze", "none"},
      {"08099990000", "ngozi   ann", "Eze", spaced},
      {"08055556666", "!!", "Dot", dots},
      {"1234567", "Tobi", "Ade", short_phone},
      {"123456", "Tobi", "Ade", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same(desk, user, c.phone, c.first, c.surname), c.found) << c.phone << " " << c.first;
  (void)younger;
}

}  // namespace
}  // namespace zizo::server::desk
