/*
 * Turns visit and test rows into the dashboard's answer lists. merge_visits and merge_tests walk
 * their source lists in order, remember the listed ids in a local set, and hand each kept row to
 * visit_of or test_of, which move its texts out. The two cap open work differently: visits are cut
 * per list before repeats are looked for, while tests are counted together after repeats are
 * dropped.
 */
#include "today_rows.hpp"

#include "zizo/api/json/document.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

namespace zizo::server::desk::insight {
namespace {

using api::desk::insight::TodayTest;
using api::desk::insight::TodayVisit;

// An identifier text that is present and not empty.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

TodayVisit visit_of(VisitRow&& row) {
  return {std::move(row.id),
          std::move(row.slip_number),
          row.registered_at.value_or(0),
          std::move(row.first_name),
          std::move(row.surname),
          std::move(row.referred_by),
          non_empty(std::move(row.referring_doctor_id)),
          non_empty(std::move(row.referring_facility_id)),
          row.commission_assigned,
          row.commission_amount,
          std::move(row.commission_status),
          row.net_amount,
          row.paid_amount,
          std::move(row.payment_status),
          std::move(row.payment_method)};
}

TodayTest test_of(TestRow&& row, std::string status) {
  // The status arrives already resolved, because merge_tests needs it for the cap before the row
  // is moved. The names and the results are only read here.
  return {std::move(row.id),
          std::move(row.patient_id),
          std::move(row.test_name).value_or(""),
          std::move(row.department).value_or("lab"),
          std::move(status),
          std::move(row.completed_by),
          std::move(row.completed_by_profile_id),
          row.completed_at,
          row.price,
          row.commission_amount,
          result_flags(row.results),
          row.acknowledged,
          row.registered_at.value_or(0),
          patient_name(row.first_name, row.surname),
          std::move(row.slip_number)};
}

void add_part(std::string& name, const std::optional<std::string>& part) {
  if (!part || part->empty()) return;
  // The space goes in only after earlier text, so a missing first name leaves none before the
  // surname.
  if (!name.empty()) name += ' ';
  name += *part;
}

}  // namespace

std::vector<TodayVisit> merge_visits(std::vector<VisitRow> window, std::vector<VisitRow> unpaid,
                                     std::vector<VisitRow> pending_commission) {
  // The cap applies before repeats are dropped.
  if (unpaid.size() > kOpenWorkCap) unpaid.resize(kOpenWorkCap);
  // With 600 pending rows the first 500 stay; if 100 of those are already listed, the answer gains
  // 400, and rows 501 to 600 do not fill the gap.
  if (pending_commission.size() > kOpenWorkCap) pending_commission.resize(kOpenWorkCap);
  std::vector<TodayVisit> visits;
  visits.reserve(window.size() + unpaid.size() + pending_commission.size());
  std::unordered_set<std::string> listed;
  for (auto* part : {&window, &unpaid, &pending_commission}) {
    for (auto& row : *part) {
      // The id is copied into the set before visit_of moves it out of the row.
      if (!listed.insert(row.id).second) continue;
      visits.push_back(visit_of(std::move(row)));
    }
  }
  return visits;
}

MergedTests merge_tests(std::vector<TestRow> completed, std::vector<TestRow> not_completed) {
  MergedTests merged;
  std::unordered_set<std::string> listed;
  std::size_t open = 0;
  auto take = [&](TestRow& row) {
    if (listed.contains(row.id)) return;
    std::string status = row.status.value_or("pending");
    // A missing status was read as pending, so it counts as open. Completed tests do not raise the
    // count and are kept even past the cap.
    if (status != "completed" && ++open > kOpenWorkCap) return;
    listed.insert(row.id);
    merged.tests.push_back(test_of(std::move(row), std::move(status)));
  };
  for (auto& row : completed) take(row);
  // Every row of the second list is a test not completed: past the cap none
  // of the rest can be kept.
  for (auto& row : not_completed) {
    if (open > kOpenWorkCap) break;
    take(row);
  }
  // Exactly 500 open tests leave this false; the 501st is dropped but raises the count to 501,
  // which makes it true.
  merged.truncated = open > kOpenWorkCap;
  return merged;
}

std::vector<std::string> result_flags(const std::optional<std::string>& results) {
  std::vector<std::string> flags;
  if (!results || results->empty()) return flags;
  auto value = api::json::parse(*results);
  if (!value) return flags;
  if (const auto* text = value->get_if<std::string>()) {
    // The text lives inside value, so it is parsed in full before the assignment replaces value.
    // Only one level of string is unwrapped.
    value = api::json::parse(*text);
    if (!value) return flags;
  }
  const auto* rows = value->get_if<api::json::Array>();
  if (!rows) return flags;
  for (const auto& row : *rows) {
    if (!row.get_if<api::json::Object>()) continue;
    const auto* flag = row.find("flag");
    const auto* text = flag ? flag->get_if<std::string>() : nullptr;
    if (text && !text->empty()) flags.push_back(*text);
  }
  return flags;
}

std::string patient_name(const std::optional<std::string>& first_name, const std::optional<std::string>& surname) {
  std::string name;
  add_part(name, first_name);
  add_part(name, surname);
  return name;
}

}  // namespace zizo::server::desk::insight
