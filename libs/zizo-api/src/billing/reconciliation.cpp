/*
 * Adds up the payments received in a span of time by method, by cashier and for the cash drawer.
 * reconcile_payments selects the rows once and hands pointers to them to each helper, so all the
 * figures cover the same payments. Sums stay in 128 bits until they are written to a result, and
 * refunds are rows with a negative amount.
 */
#include "zizo/api/billing/reconciliation.hpp"

#include <algorithm>
#include <limits>

#include "zizo/api/rules/names.hpp"
#include "zizo/api/rules/payment_settings.hpp"
#include "zizo/api/unicode.hpp"

namespace zizo::api::billing {

namespace {

// Sums are kept exact and saturated once, at the end: saturating at every
// step gives a wrong total when a partial sum passes the 64-bit range and
// later rows bring it back. 128 bits hold the sum of 2^63 rows of any size.
using ExactSum = __int128;

Kobo saturated(ExactSum sum) {
  if (sum > std::numeric_limits<Kobo>::max()) return std::numeric_limits<Kobo>::max();
  if (sum < std::numeric_limits<Kobo>::min()) return std::numeric_limits<Kobo>::min();
  return static_cast<Kobo>(sum);
}

struct Group {
  std::string method;
  std::int64_t count = 0;
  ExactSum sum = 0;
};

// Known methods come first, in the order of kPaymentMethods and with its labels. The others
// follow, sorted by their text, which also serves as their label. A method without payments gets
// no entry.
std::vector<MethodTotal> method_totals(const std::vector<Group>& groups) {
  std::vector<MethodTotal> totals;
  for (const auto& known : rules::kPaymentMethods) {
    for (const auto& g : groups) {
      if (g.method == known.word) totals.push_back({g.method, std::string(known.label), g.count, saturated(g.sum)});
    }
  }
  std::vector<MethodTotal> others;
  for (const auto& g : groups) {
    if (other_payment_method(g.method)) others.push_back({g.method, g.method, g.count, saturated(g.sum)});
  }
  std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.method < b.method; });
  totals.insert(totals.end(), others.begin(), others.end());
  return totals;
}

std::vector<Group> method_groups(const std::vector<const PaymentRow*>& kept) {
  std::vector<Group> groups;
  for (const auto* row : kept) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.method == row->method; });
    // Inserting may move the vector's storage, so the iterator is taken anew from insert before it
    // is used.
    if (group == groups.end()) group = groups.insert(groups.end(), Group{row->method});
    ++group->count;
    group->sum += row->amount;
  }
  return groups;
}

std::vector<CashierTotal> cashier_totals(const std::vector<const PaymentRow*>& kept) {
  struct Cashier {
    CashierTotal total;
    ExactSum sum = 0;
    std::string lower_name;
  };
  std::vector<Cashier> groups;
  for (const auto* row : kept) {
    std::optional<std::string> key;
    // A missing and an empty profile id both leave the key unset, so such rows share one group.
    if (row->profile_id && !row->profile_id->empty()) key = row->profile_id;
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const Cashier& g) { return g.total.profile_id == key; });
    if (group == groups.end()) {
      // The group without a key is named at once, so names on its rows do not replace "Not
      // recorded".
      group = groups.insert(groups.end(), Cashier{CashierTotal{key, key ? "" : "Not recorded", 0, 0}});
    }
    // The first name that reads as something names the cashier.
    if (group->total.name.empty()) group->total.name = rules::tidy_name(row->name.value_or(""));
    ++group->total.count;
    group->sum += row->amount;
  }
  for (auto& g : groups) {
    // Only a group with a key can still lack a name here, so the id is there to dereference.
    if (g.total.name.empty()) g.total.name = *g.total.profile_id;
    g.total.amount = saturated(g.sum);
    g.lower_name = unicode::to_lower(g.total.name);
  }
  // Sorts by the exact sums, so two cashiers whose amounts were both cut to the limit still rank
  // correctly. Equal sums go by name, and equal names keep the order of first appearance.
  std::stable_sort(groups.begin(), groups.end(), [](const Cashier& a, const Cashier& b) {
    if (a.sum != b.sum) return a.sum > b.sum;
    return a.lower_name < b.lower_name;
  });
  std::vector<CashierTotal> sorted;
  for (auto& g : groups) sorted.push_back(std::move(g.total));
  return sorted;
}

DrawerCount drawer_count(const std::vector<const PaymentRow*>& kept) {
  DrawerCount drawer;
  ExactSum received = 0;
  ExactSum refunded = 0;
  for (const auto* row : kept) {
    if (row->method != "cash") continue;
    ++drawer.count;
    if (row->amount > 0) received += row->amount;
    // Widened before it is negated, because the smallest 64-bit value has no positive counterpart
    // in 64 bits. Cash rows of 5000, 3000 and -2000 give 8000 received, 2000 refunded and 6000
    // expected.
    if (row->amount < 0) refunded -= static_cast<ExactSum>(row->amount);
  }
  drawer.received = saturated(received);
  drawer.refunded = saturated(refunded);
  drawer.expected = saturated(received - refunded);
  return drawer;
}

}  // namespace

bool other_payment_method(std::string_view method) {
  return std::none_of(rules::kPaymentMethods.begin(), rules::kPaymentMethods.end(),
                      [&](const auto& known) { return known.word == method; });
}

Reconciliation reconcile_payments(std::span<const PaymentRow> rows, std::int64_t from_ms, std::int64_t to_ms) {
  std::vector<const PaymentRow*> kept;
  for (const auto& row : rows) {
    // The start is included and the end is not, so a payment on the border of two adjoining
    // periods counts in just one. Rows without a time of receipt are left out.
    if (row.received_at && *row.received_at >= from_ms && *row.received_at < to_ms) kept.push_back(&row);
  }
  Reconciliation out;
  auto groups = method_groups(kept);
  out.totals = method_totals(groups);
  ExactSum total = 0;
  // Adds the groups' exact sums, not the saturated totals, so a group beyond the 64-bit range does
  // not distort the whole.
  for (const auto& g : groups) total += g.sum;
  out.total = saturated(total);
  out.cashiers = cashier_totals(kept);
  out.drawer = drawer_count(kept);
  return out;
}

}  // namespace zizo::api::billing
