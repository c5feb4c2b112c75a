// The bill over the built-in catalogue, and the wire form of bills and
// reconciliations.

#include <gtest/gtest.h>

#include <limits>

#include "zizo/api/billing/bill.hpp"
#include "zizo/api/billing/reconciliation.hpp"
#include "zizo/api/json/write.hpp"

namespace zizo::api::billing {
namespace {

TEST(RegistrationBill, EveryBuiltInPackageBillsAsItsMembers) {
  auto catalogue = rules::catalogue_rows();
  ASSERT_FALSE(catalogue.empty());
  std::vector<PriceRow> prices;
  for (const auto& test : catalogue) {
    // With the same price row for every test, the expected sums do not depend on which package is
    // billed. The commission of 1000 checked below is a tenth of the price of 10000.
    prices.push_back({test.id, 10000, "percentage", 1000, 0, "flat", 100});
  }
  int packages = 0;
  for (const auto& test : catalogue) {
    if (!is_package(test)) continue;
    ++packages;
    std::vector<std::string> picked{test.id};
    auto bill = registration_bill(picked, catalogue, prices, true, std::nullopt);
    // The streamed message, with its call to error(), is evaluated only when the check fails, so a
    // good bill is never asked for its error.
    ASSERT_TRUE(bill) << test.id << ": " << bill.error().message.value_or("");
    ASSERT_EQ(bill->lines.size(), test.investigation_ids.size()) << test.id;
    for (std::size_t i = 0; i < bill->lines.size(); ++i) {
      const auto& line = bill->lines[i];
      EXPECT_EQ(line.test.id, test.investigation_ids[i]);
      EXPECT_EQ(line.package_id, test.id);
      // The first line carries the whole package price and the others 0, which keeps the subtotal
      // at 10000 whatever the number of members. The flat bonus of 100 is still due on each line.
      EXPECT_EQ(line.price, i == 0 ? 10000 : 0);
      EXPECT_EQ(line.staff_bonus_amount, 100);
    }
    EXPECT_EQ(bill->subtotal, 10000);
    EXPECT_EQ(bill->commission, 1000);
    EXPECT_EQ(bill->picked.at(0).members.size(), test.investigation_ids.size());
  }
  // Shows that the loop did meet packages; the number must change along with the packages in the
  // built-in catalogue.
  EXPECT_EQ(packages, 11);
}

// A sum that passes the 64-bit range on the way but ends inside it is exact;
// only a result outside the range is held at its bound.
TEST(Reconciliation, TotalsAreExactWhenOnlyAPartialSumOverflows) {
  constexpr Kobo kMax = std::numeric_limits<Kobo>::max();
  constexpr Kobo kMin = std::numeric_limits<Kobo>::min();
  const PaymentRow rows[] = {
      {1, "cash", "p1", "Ada", kMax}, {2, "cash", "p1", "Ada", kMax}, {3, "cash", "p1", "Ada", -kMax},
      {4, "pos", "p2", "Bola", kMin}, {5, "pos", "p2", "Bola", kMin}, {6, "pos", "p2", "Bola", 10},
  };
  auto r = reconcile_payments(rows, 0, 10);
  ASSERT_EQ(r.totals.size(), 2u);
  EXPECT_EQ(r.totals[0].amount, kMax) << "cash: max + max - max";
  EXPECT_EQ(r.totals[1].amount, kMin) << "pos: below the range stays at its bound";
  // Since max is -min - 1, max + 2 min + 10 is min + 9. Adding the held totals instead would give
  // max + min, which is -1.
  EXPECT_EQ(r.total, kMin + 9) << "the grand total of all six rows (max + 2 min + 10) fits";
  ASSERT_EQ(r.cashiers.size(), 2u);
  EXPECT_EQ(r.cashiers[0].amount, kMax);
  EXPECT_EQ(r.cashiers[1].amount, kMin);
  // Two rows of max are received, held at max, and one is refunded. Expected is 2 max - max, so
  // max; subtracting the held figures would give 0. Only the cash rows count.
  EXPECT_EQ(r.drawer, (DrawerCount{.received = kMax, .refunded = kMax, .expected = kMax, .count = 3}));
}

TEST(WireForm, MembersInDeclaredOrder) {
  Reconciliation r;
  r.totals.push_back({"cash", "Cash", 1, 500});
  r.cashiers.push_back({std::nullopt, "Not recorded", 1, 500});
  r.drawer = {500, 0, 500, 1};
  r.total = 500;
  EXPECT_EQ(json::to_json(r), R"({"totals":[{"method":"cash","label":"Cash","count":1,"amount":500}],)"
                              R"("cashiers":[{"profile_id":null,"name":"Not recorded","count":1,"amount":500}],)"
                              R"("drawer":{"received":500,"refunded":0,"expected":500,"count":1},"total":500})");

  Bill bill;
  // Only the subtotal is set and net stays 0, so the writer prints the fields as they stand and
  // works nothing out.
  bill.subtotal = 7;
  EXPECT_EQ(json::to_json(bill), R"({"picked":[],"lines":[],"subtotal":7,"discount":0,"net":0,"commission":0})");
}

}  // namespace
}  // namespace zizo::api::billing
