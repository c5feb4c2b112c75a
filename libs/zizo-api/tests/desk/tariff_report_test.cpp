// The referral commission report's rules: what a test earns, whom a visit is
// credited to, how the patient is named, and what referrers are owed.

#include "zizo/api/desk/tariff/report_rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zizo::api::desk::tariff {
namespace {

// The two ends of the 64-bit range, used to show what happens when an amount no longer fits: sums
// stop at the nearer end, while a single line's percentage falls to 0.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// A percentage is counted in ten-thousandths of the price, so 1000 on 3335 is 333.5, which rounds
// to 334, and 1000 on 3333 is 333.3, which rounds to 333. A value of 10000 on kMax must give kMax
// exactly, so the product needs more than 64 bits on the way. Type names match by exact case, and
// an unknown or absent type earns nothing.
TEST(TariffReportRules, ALineEarnsByItsStoredCommissionElseItsRule) {
  const struct {
    // A stored amount beats the rule even when it is 0; only an absent one lets the rule decide. A
    // negative one earns 0 and does not fall back to the rule, as -200 beside a flat 50000 shows.
    std::optional<std::int64_t> stored;
    std::optional<std::string> type;
    // For "percentage" this is the rate; for "fixed" and "flat" it is the amount itself, whatever
    // the price.
    std::int64_t value;
    std::int64_t price;
    std::int64_t expected;
  } cases[] = {
      {std::nullopt, "percentage", 1000, 3335, 334},  // 333.5 rounds up
      {std::nullopt, "percentage", 1000, 3333, 333},
      {std::nullopt, "percentage", 1000, -3335, 0},
      {std::nullopt, "percentage", 10000, kMax, kMax},
      {std::nullopt, "percentage", 20000, kMax, 0},  // beyond 64 bits
      {std::nullopt, "percentage", kMax, kMax, 0},
      {std::nullopt, "fixed", 50000, 0, 50000},
      {std::nullopt, "flat", 50000, 0, 50000},
      {std::nullopt, "flat", -1, 0, 0},
      {std::nullopt, "Flat", 50000, 0, 0},
      {std::nullopt, "none", 50000, 9000, 0},
      {std::nullopt, std::nullopt, 50000, 9000, 0},
      {500, "percentage", 1000, 3335, 500},
      {-200, "flat", 50000, 0, 0},
      {0, "flat", 50000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_commission(c.stored, c.type, c.value, c.price), c.expected)
        << c.type.value_or("<null>") << " " << c.value << " on " << c.price;
  }
}

// Here a stored 0 counts as nothing stored and the lines are summed, 500 + 700 = 1200, unlike a
// line's stored 0, which stands. Any other stored amount is kept as it is, including the negative
// one.
TEST(TariffReportRules, AVisitKeepsItsStoredCommissionUnlessItIsZero) {
  std::vector<CommissionLine> lines{{"a", "A", 0, 500}, {"b", "B", 0, 700}};
  EXPECT_EQ(visit_commission(0, lines), 1200);
  EXPECT_EQ(visit_commission(900, lines), 900);
  EXPECT_EQ(visit_commission(0, {}), 0);
  EXPECT_EQ(visit_commission(-5, {}), -5);
  std::vector<CommissionLine> huge{{"a", "A", 0, kMax}, {"b", "B", 0, kMax}};
  // The sum stops at kMax; wrapping round would turn a large commission into a negative one.
  EXPECT_EQ(visit_commission(0, huge), kMax);
}

// The order of preference is a known doctor id, a known facility id, the typed facility name, the
// typed doctor name and last "-" under the kind Doctor. An id missing from its map, such as
// "gone", is passed over. A typed name is capitalised word by word and carries no id, so it is
// never matched to a listed referrer.
TEST(TariffReportRules, AVisitIsCreditedToAKnownReferrerFirst) {
  TidiedNames doctors{{"d1", "Dr Eze"}};
  TidiedNames facilities{{"f1", "Mercy Clinic"}};
  const struct {
    ReferralNames names;
    ReferrerKind kind;
    std::optional<std::string> id;
    std::string name;
  } cases[] = {
      {{"d1", "f1", "typed", "typed"}, ReferrerKind::Doctor, "d1", "Dr Eze"},
      {{"gone", "f1", std::nullopt, std::nullopt}, ReferrerKind::Facility, "f1", "Mercy Clinic"},
      {{std::nullopt, std::nullopt, "east side clinic", "dr typed"},
       ReferrerKind::Facility,
       std::nullopt,
       "East Side Clinic"},
      {{"gone", "gone", "", "dr ada obi"}, ReferrerKind::Doctor, std::nullopt, "Dr Ada Obi"},
      {{std::nullopt, std::nullopt, "", ""}, ReferrerKind::Doctor, std::nullopt, "-"},
      {{}, ReferrerKind::Doctor, std::nullopt, "-"},
  };
  for (const auto& c : cases) {
    auto referral = referral_of(c.names, doctors, facilities);
    EXPECT_EQ(referral.kind, c.kind) << c.name;
    EXPECT_EQ(referral.id, c.id) << c.name;
    EXPECT_EQ(referral.name, c.name);
  }
}

// Blank parts and the words "undefined" and "null", in the letter cases tried here, are dropped.
// What remains is trimmed, capitalised and joined by single spaces, and "Patient" stands in when
// no part is left.
TEST(TariffReportRules, APatientIsNamedByTheNamePartsThatMeanSomething) {
  EXPECT_EQ(patient_display_name("undefined", "  ", "alpha"), "Alpha");
  EXPECT_EQ(patient_display_name("NULL", std::nullopt, ""), "Patient");
  EXPECT_EQ(patient_display_name(" ada ", "Null", " obi"), "Ada Obi");
  EXPECT_EQ(patient_display_name("Ada", "Ngozi", "Obi"), "Ada Ngozi Obi");
  EXPECT_EQ(patient_display_name(std::nullopt, std::nullopt, std::nullopt), "Patient");
}

// Sets just the four fields the tally test varies and leaves the others at their defaults.
CommissionEntry entry(std::optional<std::string> referrer, std::string at, std::int64_t commission, bool paid) {
  CommissionEntry e;
  e.referrer_id = std::move(referrer);
  e.registered_at = std::move(at);
  e.commission = commission;
  e.paid = paid;
  return e;
}

TEST(TariffReportRules, ReferrersAreTalliedSinceAMomentAndOwedOverAllTime) {
  std::vector<CommissionEntry> entries{
      entry("d1", "2024-05-01T00:00:00.000Z", 100, false),  // the longer text sorts after its prefix
      entry("d1", "2024-04-30T23:59:59.999Z", 200, false),         entry("d1", "2024-06-01T00:00:00.000Z", 400, true),
      entry(std::nullopt, "2024-06-01T00:00:00.000Z", 800, false), entry("f1", "2024-06-01T00:00:00.000Z", kMax, false),
      entry("f1", "2024-06-02T00:00:00.000Z", 1, false),           entry("f2", "2024-06-02T00:00:00.000Z", kMin, false),
      entry("f2", "2024-06-02T00:00:00.000Z", -1, false),
  };
  // Moments are compared as text, so "2024-05-01" lets in midnight of that day and shuts out the
  // last millisecond of April. For d1 that leaves two referrals, while the debt still takes in
  // April's entry: 100 + 200 = 300, without the 400 already paid. The entry with no referrer gets
  // no tally, hence three, and the sums for f1 and f2 stop at the ends of the range.
  auto tallies = tally_referrers(entries, "2024-05-01");
  EXPECT_EQ(tallies.size(), 3u);
  EXPECT_EQ(tallies["d1"].referrals, 2);
  EXPECT_EQ(tallies["d1"].owed, 300);
  EXPECT_EQ(tallies["f1"].owed, kMax);
  EXPECT_EQ(tallies["f2"].owed, kMin);
  auto everything = tally_referrers(entries, "");
  EXPECT_EQ(everything["d1"].referrals, 3);
  EXPECT_EQ(everything["d1"].owed, 300);
  // This moment sorts after every entry, yet d1 keeps a tally with no referrals, because what is
  // owed does not depend on the moment.
  auto later = tally_referrers(entries, "2099");
  EXPECT_EQ(later["d1"].referrals, 0);
  EXPECT_EQ(later["d1"].owed, 300);
}

// Doctors come first only among equal names: d1 and f1 both lower to "sunrise clinic" and keep the
// order they came in, while the facility "Abuja Lab" still precedes both. "Émile" goes last
// because its first letter is outside ASCII and its UTF-8 bytes sort above every ASCII letter.
TEST(TariffReportRules, ReferrersSortByLowerCasedNameKeepingDoctorsFirst) {
  std::vector<ReferrerRow> rows(4);
  rows[0] = {.id = "d1", .kind = ReferrerKind::Doctor, .name = "Sunrise Clinic"};
  rows[1] = {.id = "d2", .kind = ReferrerKind::Doctor, .name = "Émile"};
  rows[2] = {.id = "f1", .kind = ReferrerKind::Facility, .name = "sunrise clinic"};
  rows[3] = {.id = "f2", .kind = ReferrerKind::Facility, .name = "Abuja Lab"};
  sort_referrers(rows);
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"f2", "d1", "f1", "d2"}));
}

}  // namespace
}  // namespace zizo::api::desk::tariff
