// The portal's history grouped from the rows its reads give: clinics, people
// and visits, newest first, and what a WhatsApp patient may not see.

#include "zizo/api/desk/portal/history.hpp"
#include "zizo/api/json/write.hpp"

#include "portal_clinics.hpp"

#include <gtest/gtest.h>

namespace zizo::api::desk::portal {
namespace {

// Feeds hand-made visit, test and clinic rows to history_clinics and checks the grouped result,
// either as complete JSON or member by member. Two things decide what a patient sees: the kind of
// sign-in, and for a phone, whether the visit's clinic is in the confirmed set. The helpers derive
// ids, slips and record numbers from the visit id, so a value in the output can be traced to the
// row it came from. The last tests cover the helpers for sensitive tests and for picking one
// clinic's visits.
row::PortalPatient patient_seen_at(std::int64_t id, std::string_view org, std::string_view at,
                                   std::optional<std::string> profile = std::nullopt) {
  return {.id = id,
          .organization_id = std::string(org),
          .patient_profile_id = std::move(profile),
          .mrn = "MRN-" + std::to_string(id),
          .slip_number = "S-" + std::to_string(id),
          .first_name = " Ada ",
          .middle_name = "",
          .surname = "Obi",
          .age = "34y",
          .sex = "Female",
          .registered_at = std::string(at)};
}

// The id joins the visit id and the first letter of the name: visit 2 with "Malaria" gives "t2M".
// Two tests of one visit that start with the same letter would share an id.
row::PortalTest test(std::int64_t visit, std::string_view name, std::optional<std::string> status = "completed") {
  return {.id = "t" + std::to_string(visit) + std::string(name.substr(0, 1)),
          .patient_id = visit,
          .test_name = std::string(name),
          .department = "lab",
          .status = std::move(status)};
}

// Comparing the JSON text checks member order, nulls and the order of groups in one go. With no
// confirmed set given, a phone sign-in counts as confirmed nowhere.
std::string grouped(PortalIdentityKind kind, const std::vector<row::PortalPatient>& visits,
                    const std::vector<row::PortalTest>& tests, const std::vector<row::PortalClinic>& clinics,
                    const std::unordered_set<std::string>& confirmed = {}) {
  return json::to_json(history_clinics(kind, visits, tests, clinics, confirmed));
}

// The blanks around the first name must be trimmed on output; the second clinic has no contacts,
// so its members are expected as null.
const std::vector<row::PortalClinic> kClinics = {
    {std::string(kClinicA), " Ostrel Diagnostics ", "lab@a.ng", "0803", "Marina"},
    {std::string(kClinicB), "Hope Hospital", std::nullopt, std::nullopt, std::nullopt},
};

TEST(PortalHistory, GroupsByClinicPersonAndVisitNewestFirst) {
  // The rows are deliberately not in date order, so the newest-first result can't come from simply
  // keeping the input order.
  std::vector<row::PortalPatient> visits = {
      patient_seen_at(1, kClinicA, "2025-01-01T08:00:00.000Z", "p1"),
      patient_seen_at(3, kClinicB, "2025-03-01T08:00:00.000Z", "p1"),  // the same profile id at another clinic
      patient_seen_at(2, kClinicA, "2025-02-01T08:00:00.000Z", "p1"),
      patient_seen_at(4, kClinicA, "2025-01-15T08:00:00.000Z"),  // no profile: a person of its own
  };
  // The second test has no status: it is written as "pending" and left out of ready_count, so
  // visit 2 shows 2 tests and 1 ready.
  std::vector<row::PortalTest> tests = {test(2, "Full blood count"), test(2, "Malaria", std::nullopt)};
  // Clinic B comes first because its March visit is newer than the February one at A. Within A,
  // profile p1 leads with its February visit, ahead of visit 4 of 15 January, though p1 also holds
  // the oldest visit. A person's details come from their newest visit, hence MRN-2 and not MRN-1.
  // Keys start with the clinic id, then ":p" and the profile or ":v" and the visit id, so p1 at A
  // and p1 at B stay two people.
  EXPECT_EQ(grouped(PortalIdentityKind::Email, visits, tests, kClinics),
            R"([{"id":"0190f0c2-0000-7000-8000-00000000000b","name":"Hope Hospital","email":null,"phone":null,)"
            R"("address":null,"last_visit_at":"2025-03-01T08:00:00.000Z","people":[{"key":)"
            R"("0190f0c2-0000-7000-8000-00000000000b:pp1","name":"Ada Obi","age":"34y","sex":"Female",)"
            R"("mrn":"MRN-3","last_visit_at":"2025-03-01T08:00:00.000Z","visits":[{"id":3,"slip_number":"S-3",)"
            R"("registered_at":"2025-03-01T08:00:00.000Z","private":false,"test_count":0,"ready_count":0,)"
            R"("tests":[]}]}]},)"
            R"({"id":"0190f0c2-0000-7000-8000-00000000000a","name":"Ostrel Diagnostics","email":"lab@a.ng",)"
            R"("phone":"0803","address":"Marina","last_visit_at":"2025-02-01T08:00:00.000Z","people":[)"
            R"({"key":"0190f0c2-0000-7000-8000-00000000000a:pp1","name":"Ada Obi","age":"34y","sex":"Female",)"
            R"("mrn":"MRN-2","last_visit_at":"2025-02-01T08:00:00.000Z","visits":[)"
            R"({"id":2,"slip_number":"S-2","registered_at":"2025-02-01T08:00:00.000Z","private":false,)"
            R"("test_count":2,"ready_count":1,"tests":[{"id":"t2F","test_name":"Full blood count",)"
            R"("department":"lab","status":"completed"},{"id":"t2M","test_name":"Malaria","department":"lab",)"
            R"("status":"pending"}]},)"
            R"({"id":1,"slip_number":"S-1","registered_at":"2025-01-01T08:00:00.000Z","private":false,)"
            R"("test_count":0,"ready_count":0,"tests":[]}]},)"
            R"({"key":"0190f0c2-0000-7000-8000-00000000000a:v4","name":"Ada Obi","age":"34y","sex":"Female",)"
            R"("mrn":"MRN-4","last_visit_at":"2025-01-15T08:00:00.000Z","visits":[{"id":4,"slip_number":"S-4",)"
            R"("registered_at":"2025-01-15T08:00:00.000Z","private":false,"test_count":0,"ready_count":0,)"
            R"("tests":[]}]}]}])");
}

// Each branch of what a patient sees of a clinic, a person and a visit.
struct Branch {
  std::string name;
  PortalIdentityKind kind;
  bool confirmed;      // the number is confirmed at the visit's clinic
  std::string test;    // the visit's one test
  bool clinic_known;   // the clinic read returned the clinic
  // Absent parts are joined as empty text, so "Locked record|||" means no age, sex or record
  // number.
  std::string person;  // "name|age|sex|mrn" of the person entry
  bool private_;
  // The length of the visible list, which can be 0 while the visit's test_count stays 1.
  std::size_t tests_shown;
};

// An e-mail sign-in sees sensitive tests and needs no confirmation. A phone needs the clinic
// confirmed before the person's details appear, and even then a sensitive test makes the visit
// private and empties its list.
const Branch kBranches[] = {
    {"e-mail, plain test", PortalIdentityKind::Email, false, "Full blood count", true, "Ada Obi|34y|Female|MRN-1",
     false, 1},
    {"e-mail sees a sensitive test", PortalIdentityKind::Email, false, "HIV screening", true,
     "Ada Obi|34y|Female|MRN-1", false, 1},
    {"phone, confirmed, plain test", PortalIdentityKind::Phone, true, "Full blood count", true,
     "Ada Obi|34y|Female|MRN-1", false, 1},
    {"phone, confirmed, sensitive test", PortalIdentityKind::Phone, true, "HIV screening", true,
     "Ada Obi|34y|Female|MRN-1", true, 0},
    {"phone, not confirmed: locked", PortalIdentityKind::Phone, false, "Full blood count", true, "Locked record|||",
     true, 0},
    {"phone, not confirmed, sensitive", PortalIdentityKind::Phone, false, "HIV screening", true, "Locked record|||",
     true, 0},
    {"clinic missing from the read", PortalIdentityKind::Email, false, "Full blood count", false,
     "Ada Obi|34y|Female|MRN-1", false, 1},
};

TEST(PortalHistory, ShowsEachPatientWhatTheirSignInAllows) {
  for (const auto& c : kBranches) {
    std::vector<row::PortalPatient> visits = {patient_seen_at(1, kClinicA, "2025-01-01T08:00:00.000Z")};
    std::vector<row::PortalTest> tests = {test(1, c.test)};
    // Left empty when the clinic is unknown; the visit must still form a group under a fallback
    // name.
    std::vector<row::PortalClinic> clinics;
    if (c.clinic_known) clinics.push_back(kClinics[0]);
    std::unordered_set<std::string> confirmed;
    if (c.confirmed) confirmed.insert(std::string(kClinicA));
    auto out = history_clinics(c.kind, visits, tests, clinics, confirmed);
    // ASSERT, because the lines below index the first element. A failure here ends the test, and
    // later rows don't run.
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].name, c.clinic_known ? "Ostrel Diagnostics" : "Your clinic") << c.name;
    EXPECT_EQ(out[0].email, c.clinic_known ? std::optional<std::string>("lab@a.ng") : std::nullopt) << c.name;
    const auto& person = out[0].people.at(0);
    EXPECT_EQ(
        person.name + "|" + person.age.value_or("") + "|" + person.sex.value_or("") + "|" + person.mrn.value_or(""),
        c.person)
        << c.name;
    const auto& v = person.visits.at(0);
    EXPECT_EQ(v.private_, c.private_) << c.name;
    EXPECT_EQ(v.tests.size(), c.tests_shown) << c.name;
    // Both counts hold in every row, hidden or not: locking a visit removes its test list, not its
    // numbers.
    EXPECT_EQ(v.test_count, 1u) << c.name;
    EXPECT_EQ(v.ready_count, 1u) << c.name;
  }
}

TEST(PortalHistory, NamesWhatTheRecordsLeaveBlank) {
  auto blank = patient_seen_at(1, kClinicA, "2025-01-01T08:00:00.000Z");
  // Blanks only, null and empty text must all count as no name, which leaves "Patient"; the empty
  // age must come back as nullopt.
  blank.first_name = "  ";
  blank.middle_name = std::nullopt;
  blank.surname = "";
  blank.age = "";
  auto middle = patient_seen_at(2, kClinicB, "2025-01-02T08:00:00.000Z");
  middle.middle_name = " Chi ";
  // One name is only blanks and the other null, and both fall back to "Your clinic". With equal
  // names, the e-mail address and the phone number tell the two clinics apart below.
  std::vector<row::PortalClinic> clinics = {{std::string(kClinicA), "   ", "lab@a.ng", std::nullopt, std::nullopt},
                                            {std::string(kClinicB), std::nullopt, std::nullopt, "0803", std::nullopt}};
  std::vector<row::PortalPatient> visits = {blank, middle};
  auto out = history_clinics(PortalIdentityKind::Email, visits, {}, clinics, {});
  ASSERT_EQ(out.size(), 2u);
  // Clinic B is first, since its visit is a day newer than the one at A.
  EXPECT_EQ(out[0].name, "Your clinic");
  EXPECT_EQ(out[0].phone, "0803");
  EXPECT_EQ(out[0].people.at(0).name, "Ada Chi Obi");
  EXPECT_EQ(out[1].name, "Your clinic");
  EXPECT_EQ(out[1].email, "lab@a.ng");
  EXPECT_EQ(out[1].people.at(0).name, "Patient");
  EXPECT_EQ(out[1].people.at(0).age, std::nullopt);
}

TEST(PortalHistory, NoVisitsNoClinics) { EXPECT_EQ(grouped(PortalIdentityKind::Phone, {}, {}, {}), "[]"); }

TEST(PortalHistory, AGroupIsPrivateWhenAnyTestIsSensitive) {
  EXPECT_FALSE(group_has_sensitive_test({}));
  // The second test has neither name nor status, and a test without a name must not count as
  // sensitive.
  std::vector<row::PortalTest> plain = {test(1, "Full blood count"), {.id = "x", .patient_id = 1}};
  EXPECT_FALSE(group_has_sensitive_test(plain));
  // Lower case here and "HIV screening" in the branch table both have to be recognised. One such
  // test is enough, even after two that aren't sensitive.
  plain.push_back(test(1, "hiv 1/2 antibodies"));
  EXPECT_TRUE(group_has_sensitive_test(plain));
}

TEST(PortalHistory, VisitsOfAClinicCompareItsIdAsStored) {
  std::vector<row::PortalPatient> visits = {patient_seen_at(1, kClinicA, "a"), patient_seen_at(2, kClinicB, "b"),
                                            patient_seen_at(3, kClinicA, "c")};
  // Visits 1 and 3 are kept in their input order, with the visit of clinic B between them dropped.
  auto kept = visits_of_clinic(visits, kClinicA);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, 1);
  EXPECT_EQ(kept[1].id, 3);
  std::string upper(kClinicA);
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char. The
  // upper-case id names the same UUID but must match no visit, as the comparison is by exact text.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(visits_of_clinic(visits, upper).empty());
}

}  // namespace
}  // namespace zizo::api::desk::portal
