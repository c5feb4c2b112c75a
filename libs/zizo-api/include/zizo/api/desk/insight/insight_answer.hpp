/*
 * Carries the result of an insight read back to the desk as one tagged variant. Each alternative
 * pairs a wire name with the payload it wraps: dashboard figures, performance rows with staff and
 * clinic, cash totals, or ageing entries. The billing totals first pass through reconciliation_of,
 * which puts them under the member names that the desk reads. The describe lists expose members to
 * reflection by name, so a member left out of its list is not seen there.
 */
#pragma once
// InsightAnswer: the today dashboard, the staff performance report, the
// reconciliation and the commission-ageing report.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zizo/api/billing/reconciliation.hpp"
#include "zizo/api/desk/insight/performance.hpp"
#include "zizo/api/desk/insight/today.hpp"
#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::insight {

// billing::Reconciliation as the desk reads it: its totals per method under
// "methods".
struct Reconciliation {
  std::vector<billing::MethodTotal> methods;
  std::vector<billing::CashierTotal> cashiers;
  billing::DrawerCount drawer;
  rules::Kobo total = 0;
};
BOOST_DESCRIBE_STRUCT(Reconciliation, (), (methods, cashiers, drawer, total))

inline Reconciliation reconciliation_of(billing::Reconciliation r) {
  // The argument is taken by value, so the moves empty only this function's own copy. The braces
  // fill the members by position, so their order must follow the struct.
  return {std::move(r.totals), std::move(r.cashiers), r.drawer, r.total};
}

// One referral commission of the ageing report.
struct AgeEntry {
  std::int64_t registered_at = 0;  // ms
  std::string referrer_name;
  std::string referrer_type;
  std::optional<std::string> referrer_id;
  rules::Kobo commission_amount = 0;
  std::string commission_status;
};
BOOST_DESCRIBE_STRUCT(AgeEntry, (),
                      (registered_at, referrer_name, referrer_type, referrer_id, commission_amount, commission_status))

namespace insight_answer {

struct Today {
  static constexpr std::string_view tag = "today";
  TodayPayload payload;
};
BOOST_DESCRIBE_STRUCT(Today, (), (payload))

struct Performance {
  static constexpr std::string_view tag = "performance";
  PerformanceData data;
  std::vector<StaffMember> staff;
  visit::ResultClinic clinic;
};
BOOST_DESCRIBE_STRUCT(Performance, (), (data, staff, clinic))

struct Reconciliation {
  static constexpr std::string_view tag = "reconciliation";
  // The namespace is needed: inside this struct the plain name Reconciliation means the struct
  // itself, which cannot be its own member.
  insight::Reconciliation totals;
};
BOOST_DESCRIBE_STRUCT(Reconciliation, (), (totals))

struct CommissionAgeing {
  static constexpr std::string_view tag = "commission_ageing";
  std::vector<AgeEntry> entries;
};
BOOST_DESCRIBE_STRUCT(CommissionAgeing, (), (entries))

}  // namespace insight_answer

// The alternatives stand in the same order as those of InsightQuery, with the same tags. A
// default-built answer holds an empty Today.
struct InsightAnswer : std::variant<insight_answer::Today, insight_answer::Performance, insight_answer::Reconciliation,
                                    insight_answer::CommissionAgeing> {
  using variant::variant;
  static constexpr std::string_view json_tag = "insight_answer";
};

}  // namespace zizo::api::desk::insight
