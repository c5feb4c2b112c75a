// The registration setup over HTTP: the clinic's letterhead and rules with
// their defaults, its catalogue laid over the built-in one, its prices,
// referrers, open wallets and staff, each as the registration screen reads it.

#include "clinic_rows.hpp"

#include "zizo/api/rules/catalogue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace boost_json = boost::json;

// The answer's setup, after checking that the answer is one; `body` keeps the
// text as written.
boost_json::object setup_of(DeskServer& desk, const std::string& user, std::string* body_text = nullptr) {
  // The query carries a member the read has no use for, and the answer must still be a plain 200,
  // so every test that goes through here also shows that unknown members are tolerated.
  auto answered = desk.query(R"({"query":"registration_setup","ignored":1})", desk_token(user));
  EXPECT_EQ(answered.status, 200) << answered.body;
  // The text is copied out before parsing because a parsed number forgets how it was written: 1.50
  // and 1.5 become the same double, and one test needs to tell them apart.
  if (body_text) *body_text = answered.body;
  auto body = boost_json::parse(answered.body).as_object();
  EXPECT_EQ(body.at("answer"), "registration_setup");
  return body.at("setup").as_object();
}

// Finds the first object whose `key` member equals the string `id`, or returns null when there is
// none. The pointer leads into `list`, so the array has to outlive it. A list item without `key`
// makes `at` throw rather than being skipped.
const boost_json::object* entry(const boost_json::array& list, std::string_view key, std::string_view id) {
  for (const auto& item : list)
    if (item.as_object().at(key) == boost_json::value(boost_json::string(id))) return &item.as_object();
  return nullptr;
}

TEST(RegistrationSetup, AClinicWithoutSettingsGetsTheDefaults) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  ClinicRows clinic(db, "Ostrel Diagnostics");
  // Phone and email are left unset here, and the answer must carry them as explicit nulls instead
  // of leaving the members out.
  clinic.run("update public.organizations set address = '12 Marina', letterhead_line2 = 'Lab & Scans' where id = $1",
             sdb::uuid(clinic.org()));
  auto setup = setup_of(desk, db.member(clinic.org()));
  EXPECT_EQ(boost_json::serialize(setup.at("clinic")),
            R"({"name":"Ostrel Diagnostics","address":"12 Marina","phone":null,"email":null,)"
            R"("letterhead_line2":"Lab & Scans"})");
  // The defaults are already in the answer's units: a threshold of 500000 kobo is 5000.00, and
  // 2000 hundredths is 20 percent. Having no maximum is null, which is different from a maximum of
  // 0.
  EXPECT_EQ(boost_json::serialize(setup.at("policy")),
            R"({"enabled":true,"threshold":500000,"percent":2000,"max_percent":null})");
  EXPECT_EQ(boost_json::serialize(setup.at("payments")),
            R"({"methods":["cash","pos","transfer","wallet"],"allow_part":true,"allow_unpaid":true})");
  // A clinic with no rows of its own gets empty arrays here, not null or missing members.
  EXPECT_EQ(boost_json::serialize(setup.at("prices")), "[]");
  EXPECT_EQ(boost_json::serialize(setup.at("doctors")), "[]");
  EXPECT_EQ(boost_json::serialize(setup.at("wallets")), "[]");
}

TEST(RegistrationSetup, TheClinicsRulesInKoboAndHundredths) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  // Each `settings` is spliced as it stands into the SET list of an update, so it must be valid
  // SQL assignments. Columns a case doesn't name keep their defaults, which is why the second case
  // still expects 500000 and 2000. In the first, 3500.50 becomes 350050 and 12.5 becomes 1250. A
  // maximum of 0 has to stay 0 and not turn into null.
  const struct {
    std::string settings;
    std::string policy;
    std::string payments;
  } cases[] = {
      {"discount_approval_threshold = 3500.50, discount_approval_percent = 12.5, max_discount_percent = 30,"
       " payment_methods = '[\"pos\", \"cash\"]', allow_part_payment = false",
       R"({"enabled":true,"threshold":350050,"percent":1250,"max_percent":3000})",
       R"({"methods":["cash","pos"],"allow_part":false,"allow_unpaid":true})"},
      {"discounts_enabled = false, max_discount_percent = 0, payment_methods = '[\"wallet\", \"wallet\"]',"
       " allow_unpaid_registration = false",
       R"({"enabled":false,"threshold":500000,"percent":2000,"max_percent":0})",
       R"({"methods":["wallet"],"allow_part":true,"allow_unpaid":false})"},
  };
  for (const auto& c : cases) {
    // Every case gets a new clinic, so settings from the case before can't leak into the defaults
    // this one expects.
    ClinicRows clinic(db);
    clinic.run("update public.organizations set " + c.settings + " where id = $1", sdb::uuid(clinic.org()));
    auto setup = setup_of(desk, db.member(clinic.org()));
    EXPECT_EQ(boost_json::serialize(setup.at("policy")), c.policy) << c.settings;
    EXPECT_EQ(boost_json::serialize(setup.at("payments")), c.payments) << c.settings;
  }
}

TEST(RegistrationSetup, TheClinicsTestsLieOverTheBuiltInCatalogue) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  ClinicRows clinic(db);
  // Plants one test of the clinic. `parameters` and `members` are raw JSON text cast to jsonb, so
  // a case can store a value of an unexpected shape; department, category and specimen are the
  // same for all.
  auto add = [&](std::string_view id, std::string_view name, bool active, std::string_view parameters,
                 std::string_view kind = "investigation", std::string_view members = "[]") {
    clinic.run(
        "insert into public.custom_tests (id, organization_id, name, department, category, specimen, parameters,"
        " is_active, kind, investigation_ids) values ($1, $2, $3, 'radiology', 'Imaging', '', $4::jsonb, $5, $6,"
        " $7::jsonb)",
        std::string(id), sdb::uuid(clinic.org()), std::string(name), std::string(parameters), active, std::string(kind),
        std::string(members));
  };
  // The quotes inside the raw string belong to the value: the column holds a JSON string whose
  // content is JSON text, not an array. The read has to unwrap it once and keep the trailing zero
  // of 1.50.
  add("fbc", "Clinic blood count", true, R"("[{\"name\": \"Hb\", \"decimals\": 1.50}]")");
  add("esr", "Dropped rate", false, "[]");
  // The member list is stored as an object instead of an array. The answer must show it as an
  // empty list and still include the package.
  add("own-scan", "Own scan", true, R"([{"name": "Size", "unit": "cm"}])", "package", R"({"0": "fbc"})");
  add("own-off", "Own retired test", false, "[]");

  std::string text;
  auto setup = setup_of(desk, db.member(clinic.org()), &text);
  const auto& catalogue = setup.at("catalogue").as_array();
  auto built_in = api::rules::default_catalogue();
  // Of the four planted rows only `own-scan` adds an entry: `fbc` replaces its built-in test in
  // place, and `esr` and `own-off` are inactive. Hence the built-in size plus one.
  ASSERT_EQ(catalogue.size(), built_in.size() + 1);
  EXPECT_EQ(catalogue.front().at("id"), boost_json::value(built_in.front().id))
      << "a clinic's version keeps the built-in place";
  // This looks in the raw text and not in `setup`, since serializing the parsed document again
  // would not give back 1.50.
  EXPECT_THAT(
      text,
      ::testing::HasSubstr(
          R"({"id":"fbc","name":"Clinic blood count","department":"radiology","category":"Imaging","specimen":"",)"
          R"("parameters":[{"name":"Hb","decimals":1.50}],"kind":"investigation","investigationIds":[]})"))
      << "the stored parameters as stored";
  const auto* esr = entry(catalogue, "id", "esr");
  ASSERT_NE(esr, nullptr);
  EXPECT_EQ(esr->at("name"), "ESR") << "an inactive clinic version leaves the built-in test";
  EXPECT_EQ(entry(catalogue, "id", "own-off"), nullptr);
  // A test with no built-in counterpart comes after all the built-in ones, so the clinic's only
  // such active test is the last entry.
  EXPECT_EQ(boost_json::serialize(catalogue.back()),
            R"({"id":"own-scan","name":"Own scan","department":"radiology","category":"Imaging","specimen":"",)"
            R"("parameters":[{"name":"Size","unit":"cm"}],"kind":"package","investigationIds":[]})");
}

TEST(RegistrationSetup, PricesReferrersWalletsAndStaff) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  ClinicRows clinic(db);
  // The price has half a kobo on purpose: 3500.505 is 350050.5 kobo and must come out rounded up,
  // as 350051.
  clinic.price("fbc", "3500.505", "flat", "12.5");
  // Nulls are treated by column: a null price or commission value reads as 0, while a null
  // commission type stays null. The cost of 120 becomes 12000 and the bonus of 2.5 becomes 250.
  clinic.run(
      "insert into public.test_prices (organization_id, test_id, test_name, price, commission_type,"
      " commission_value, average_cost, staff_bonus_type, staff_bonus_value)"
      " values ($1, 'esr', 'ESR', null, null, null, 120, 'percentage', 2.5)",
      sdb::uuid(clinic.org()));
  auto mercy = clinic.facility("  mercy   clinic ", true, "4 Broad St");
  clinic.facility("Closed Clinic", false);
  // Blanks and capitals are uneven in the stored names so that the answer has to tidy them: this
  // one is expected as "Sample Doctor". Of the four doctors planted for this clinic, only this one
  // and "ada eze" are listed.
  clinic.doctor("  SAMPLE   DOCTOR ", mercy);
  clinic.doctor("ada eze");
  clinic.doctor("Retired Doctor", "", false);
  clinic.run("insert into public.referring_doctors (organization_id, name, is_active) values ($1, 'Unknown', null)",
             sdb::uuid(clinic.org()));
  auto family = clinic.wallet("Family Wallet", "1250.50", "500");
  // The balance planted just above is overwritten with null, which the answer must give as 0; the
  // credit limit of 500 is still read, as 50000.
  clinic.run("update public.billing_accounts set balance = null where id = $1", sdb::uuid(family));
  clinic.wallet("Closed Wallet", "0", "0", true);
  // Three staff, one for each step of the displayed name: a usable name is tidied, a blank name
  // gives way to the email, and with neither the answer says "Staff member".
  auto user = db.person(clinic.org(), "reception", "  ngozi   eze ");
  auto mailed = db.person(clinic.org(), "lab", "   ");
  auto anonymous = db.person(clinic.org(), "lab", "");
  clinic.run("update public.profiles set email = null where id = $1", sdb::uuid(anonymous));
  auto mail = db.value("select email from public.profiles where id = $1", sdb::uuid(mailed));
  // Read from a clinic of its own: another clinic's rows stay out.
  ClinicRows other(db);
  other.doctor("Other Doctor");
  other.wallet("Other Wallet", "10");

  auto setup = setup_of(desk, user);
  auto prices = setup.at("prices").as_array();
  ASSERT_EQ(prices.size(), 2u);
  EXPECT_EQ(boost_json::serialize(*entry(prices, "test_id", "fbc")),
            R"({"test_id":"fbc","price":350051,"commission_type":"flat","commission_value":1250,"average_cost":0,)"
            R"("staff_bonus_type":"none","staff_bonus_value":0})");
  EXPECT_EQ(boost_json::serialize(*entry(prices, "test_id", "esr")),
            R"({"test_id":"esr","price":0,"commission_type":null,"commission_value":0,"average_cost":12000,)"
            R"("staff_bonus_type":"percentage","staff_bonus_value":250})");
  EXPECT_EQ(boost_json::serialize(setup.at("facilities")),
            R"([{"id":")" + mercy + R"(","name":"Mercy Clinic","address":"4 Broad St"}])");
  const auto& doctors = setup.at("doctors").as_array();
  ASSERT_EQ(doctors.size(), 2u);
  EXPECT_EQ(boost_json::serialize(doctors[0].at("name")), R"("Sample Doctor")") << "by stored name: blanks sort first";
  EXPECT_EQ(doctors[0].at("facility_id"), boost_json::value(mercy));
  EXPECT_EQ(doctors[0].at("facility_name"), "Mercy Clinic");
  // The id is taken from the answer itself, so this compares every other member and their order. A
  // doctor without a facility has null for both the facility's id and its name.
  EXPECT_EQ(boost_json::serialize(doctors[1]), R"({"id":)" + boost_json::serialize(doctors[1].at("id")) +
                                                   R"(,"name":"Ada Eze","facility_id":null,"facility_name":null})");
  EXPECT_EQ(boost_json::serialize(setup.at("wallets")),
            R"([{"id":")" + family + R"(","name":"Family Wallet","balance":0,"credit_limit":50000}])");
  // The staff are expected in the reverse of the order they were created in, which fits sorting by
  // stored name: empty first, then three blanks, then two blanks and a letter.
  EXPECT_EQ(boost_json::serialize(setup.at("staff")),
            R"([{"id":")" + anonymous + R"(","name":"Staff member"},{"id":")" + mailed + R"(","name":")" + mail +
                R"("},{"id":")" + user + R"(","name":"Ngozi Eze"}])");
}

TEST(RegistrationSetup, ACallerWithoutAClinicIsNotAllowed) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  // The person is signed in but belongs to no clinic, so the read must refuse with 403 instead of
  // answering with an empty or default setup.
  auto answered = desk.query(R"({"query":"registration_setup"})", desk_token(db.person("", "reception", "Ada")));
  EXPECT_EQ(answered.status, 403);
  EXPECT_EQ(answered.body, R"({"code":"NotAllowed","detail":null})");
}

}  // namespace
}  // namespace zizo::server::desk
