/*
 * Turns the stored JSON of a visit's tests into the queue's typed tests: the text is read into raw
 * rows first, then each raw row is mapped with defaults for what it lacks.
 */
#include "zizo/server/desk/visit_tests.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/api/results/result_words.hpp"

#include <utility>

namespace zizo::server::desk {

using api::desk::queue::BenchDepartment;
using api::desk::queue::QueueTest;
using api::desk::queue::TestStatus;

std::expected<std::vector<RawTest>, api::json::Error> read_raw_tests(std::string_view json) {
  return api::json::read<std::vector<RawTest>>(json);
}

// A test stored without a status counts as pending.
TestStatus status_of(const std::optional<std::string>& stored) {
  switch (api::results::visit_status_from_str(stored.value_or("pending"))) {
    case api::results::VisitStatus::InProgress:
      return TestStatus::InProgress;
    case api::results::VisitStatus::Completed:
      return TestStatus::Completed;
    case api::results::VisitStatus::Pending:
      break;
  }
  return TestStatus::Pending;
}

// Takes the raw test by value so that its strings can be moved out. Only the exact text
// "radiology" gives the Radiology bench; anything else goes to Lab. A missing id or name becomes
// empty text.
QueueTest queue_test(RawTest raw) {
  return QueueTest{.id = std::move(raw.id).value_or(""),
                   .test_id = std::move(raw.test_id).value_or(""),
                   .test_name = std::move(raw.test_name).value_or(""),
                   .department = raw.department == "radiology" ? BenchDepartment::Radiology : BenchDepartment::Lab,
                   .status = status_of(raw.status),
                   .completed_at = std::move(raw.completed_at),
                   .package_name = std::move(raw.package_name)};
}

}  // namespace zizo::server::desk
