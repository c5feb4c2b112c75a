#pragma once
// The visit queue of a desk: each visit with its money and its tests. The
// tests' list is also the bench work list's.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zizo/api/desk/queue/test_words.hpp"
#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::queue {

struct QueueTest {
  std::string id;  // the patient test
  std::string test_id;
  std::string test_name;
  BenchDepartment department = BenchDepartment::Lab;
  TestStatus status = TestStatus::Pending;
  std::optional<std::string> completed_at;  // millisecond form
  std::optional<std::string> package_name;
};
BOOST_DESCRIBE_STRUCT(QueueTest, (), (id, test_id, test_name, department, status, completed_at, package_name))

// Texts the read found empty stay empty texts; only the optional ones are null.
struct QueueVisit {
  std::int64_t id = 0;
  std::string slip_number;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::optional<std::string> age;
  std::optional<std::string> sex;
  std::optional<std::string> mrn;
  std::optional<std::string> referred_by;
  std::string registered_at;  // millisecond form
  rules::Kobo net = 0;
  rules::Kobo paid = 0;
  rules::Kobo written_off = 0;
  std::vector<QueueTest> tests;  // oldest first
};
BOOST_DESCRIBE_STRUCT(QueueVisit, (),
                      (id, slip_number, first_name, middle_name, surname, age, sex, mrn, referred_by, registered_at,
                       net, paid, written_off, tests))

}  // namespace zizo::api::desk::queue
