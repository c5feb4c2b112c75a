#pragma once
// The dashboard's rows as its statements give them, and how they become the
// answer: the merges that cap the open work, a test's flags and its patient's
// name.

#include "zizo/api/desk/insight/today.hpp"

#include <boost/describe/class.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::desk::insight {

// Each list of open work shows at most this many rows.
inline constexpr std::size_t kOpenWorkCap = 500;

struct VisitRow {
  std::string id;
  std::string slip_number;
  std::optional<std::int64_t> registered_at;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::optional<std::string> referred_by;
  std::optional<std::string> referring_doctor_id;
  std::optional<std::string> referring_facility_id;
  bool commission_assigned = false;
  std::int64_t commission_amount = 0;
  std::optional<std::string> commission_status;
  std::int64_t net_amount = 0;
  std::int64_t paid_amount = 0;
  std::string payment_status;
  std::optional<std::string> payment_method;
};
BOOST_DESCRIBE_STRUCT(VisitRow, (),
                      (id, slip_number, registered_at, first_name, surname, referred_by, referring_doctor_id,
                       referring_facility_id, commission_assigned, commission_amount, commission_status, net_amount,
                       paid_amount, payment_status, payment_method))

struct TestRow {
  std::string id;
  std::string patient_id;
  std::optional<std::string> test_name;
  std::optional<std::string> department;
  std::optional<std::string> status;
  std::optional<std::string> completed_by;
  std::optional<std::string> completed_by_profile_id;
  std::optional<std::int64_t> completed_at;
  std::int64_t price = 0;
  std::int64_t commission_amount = 0;
  std::optional<std::string> results;  // the stored JSON as text
  bool acknowledged = false;
  std::optional<std::int64_t> registered_at;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::string slip_number;
};
BOOST_DESCRIBE_STRUCT(TestRow, (),
                      (id, patient_id, test_name, department, status, completed_by, completed_by_profile_id,
                       completed_at, price, commission_amount, results, acknowledged, registered_at, first_name,
                       surname, slip_number))

// The window's visits, then the first 500 unpaid ones, then the first 500
// with a pending commission; a visit already listed keeps its first place.
std::vector<api::desk::insight::TodayVisit> merge_visits(std::vector<VisitRow> window, std::vector<VisitRow> unpaid,
                                                         std::vector<VisitRow> pending_commission);

struct MergedTests {
  std::vector<api::desk::insight::TodayTest> tests;
  bool truncated = false;  // more than 500 tests not completed
};

// The tests completed in the window, then those not completed; a test
// already listed is dropped, and of the tests not completed (those of the
// window included) only the first 500 are kept.
MergedTests merge_tests(std::vector<TestRow> completed, std::vector<TestRow> not_completed);

// The "flag" texts of a test's result rows: the stored JSON, read again when
// it is a JSON string, must be an array; each object in it with a non-empty
// text "flag" gives that text. Anything else gives none.
std::vector<std::string> result_flags(const std::optional<std::string>& results);

// The first name and the surname that are present and not empty, joined by a
// space, untrimmed.
std::string patient_name(const std::optional<std::string>& first_name, const std::optional<std::string>& surname);

}  // namespace zizo::server::desk::insight
