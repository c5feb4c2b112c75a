#include "zizo/api/billing/reconciliation.hpp"

#include <algorithm>

#include "zizo/api/rules/names.hpp"
#include "zizo/api/rules/payment_settings.hpp"
#include "zizo/api/unicode.hpp"

namespace zizo::api::billing {

namespace {

struct Group {
  std::string method;
  std::int64_t count = 0;
  Kobo amount = 0;
};

template <class Total>
void count_in(Total& total, Kobo amount) {
  ++total.count;
  total.amount = rules::saturating_add(total.amount, amount);
}

std::vector<MethodTotal> method_totals(const std::vector<const PaymentRow*>& kept) {
  std::vector<Group> groups;
  for (const auto* row : kept) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.method == row->method; });
    if (group == groups.end()) group = groups.insert(groups.end(), Group{row->method});
    count_in(*group, row->amount);
  }

  std::vector<MethodTotal> totals;
  for (const auto& known : rules::kPaymentMethods) {
    for (const auto& g : groups) {
      if (g.method == known.word) totals.push_back({g.method, std::string(known.label), g.count, g.amount});
    }
  }
  std::vector<MethodTotal> others;
  for (const auto& g : groups) {
    if (other_payment_method(g.method)) others.push_back({g.method, g.method, g.count, g.amount});
  }
  std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.method < b.method; });
  totals.insert(totals.end(), others.begin(), others.end());
  return totals;
}

std::vector<CashierTotal> cashier_totals(const std::vector<const PaymentRow*>& kept) {
  std::vector<CashierTotal> groups;
  for (const auto* row : kept) {
    std::optional<std::string> key;
    if (row->profile_id && !row->profile_id->empty()) key = row->profile_id;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const CashierTotal& g) { return g.profile_id == key; });
    if (group == groups.end()) {
      group = groups.insert(groups.end(), CashierTotal{key, key ? "" : "Not recorded", 0, 0});
    }
    // The first name that reads as something names the cashier.
    if (group->name.empty()) group->name = rules::tidy_name(row->name.value_or(""));
    count_in(*group, row->amount);
  }
  for (auto& g : groups) {
    if (g.name.empty()) g.name = *g.profile_id;
  }
  std::vector<std::pair<std::string, CashierTotal>> keyed;
  for (auto& g : groups) keyed.emplace_back(unicode::to_lower(g.name), std::move(g));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.amount != b.second.amount) return a.second.amount > b.second.amount;
    return a.first < b.first;
  });
  std::vector<CashierTotal> sorted;
  for (auto& [lower, g] : keyed) sorted.push_back(std::move(g));
  return sorted;
}

DrawerCount drawer_count(const std::vector<const PaymentRow*>& kept) {
  DrawerCount drawer;
  for (const auto* row : kept) {
    if (row->method != "cash") continue;
    ++drawer.count;
    if (row->amount > 0) drawer.received = rules::saturating_add(drawer.received, row->amount);
    if (row->amount < 0)
      drawer.refunded = rules::saturating_add(drawer.refunded, rules::saturating_negate(row->amount));
  }
  // Both sums are 0 or more, so the difference cannot overflow.
  drawer.expected = drawer.received - drawer.refunded;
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
    if (row.received_at && *row.received_at >= from_ms && *row.received_at < to_ms) kept.push_back(&row);
  }
  Reconciliation out;
  out.totals = method_totals(kept);
  for (const auto& t : out.totals) out.total = rules::saturating_add(out.total, t.amount);
  out.cashiers = cashier_totals(kept);
  out.drawer = drawer_count(kept);
  return out;
}

}  // namespace zizo::api::billing
