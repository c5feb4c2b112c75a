#pragma once
// What a clinic received in a period, as the reports screen reconciles it:
// one total per payment method, one per cashier, the count of the cash
// drawer and the grand total.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zizo/api/rules/money.hpp"

namespace zizo::api::billing {

using rules::Kobo;

// One row of visit_payments; a refund is negative.
struct PaymentRow {
  std::optional<std::int64_t> received_at;  // epoch milliseconds
  std::string method;
  std::optional<std::string> profile_id;  // who received it
  std::optional<std::string> name;        // their name as stored
  Kobo amount = 0;
};

struct MethodTotal {
  std::string method;
  std::string label;
  std::int64_t count = 0;
  Kobo amount = 0;

  bool operator==(const MethodTotal&) const = default;
};
BOOST_DESCRIBE_STRUCT(MethodTotal, (), (method, label, count, amount))

struct CashierTotal {
  std::optional<std::string> profile_id;
  std::string name;
  std::int64_t count = 0;
  Kobo amount = 0;

  bool operator==(const CashierTotal&) const = default;
};
BOOST_DESCRIBE_STRUCT(CashierTotal, (), (profile_id, name, count, amount))

struct DrawerCount {
  Kobo received = 0;
  Kobo refunded = 0;
  Kobo expected = 0;
  std::int64_t count = 0;

  bool operator==(const DrawerCount&) const = default;
};
BOOST_DESCRIBE_STRUCT(DrawerCount, (), (received, refunded, expected, count))

struct Reconciliation {
  std::vector<MethodTotal> totals;
  std::vector<CashierTotal> cashiers;
  DrawerCount drawer;
  Kobo total = 0;
};
BOOST_DESCRIBE_STRUCT(Reconciliation, (), (totals, cashiers, drawer, total))

// The rows received from `from_ms` (included) to `to_ms` (excluded), rows in
// the order they were received. Sums are exact, then held to the 64-bit bounds.
Reconciliation reconcile_payments(std::span<const PaymentRow> rows, std::int64_t from_ms, std::int64_t to_ms);

// A method word outside the payment method table ("Cash" with a capital is one).
bool other_payment_method(std::string_view method);

}  // namespace zizo::api::billing
