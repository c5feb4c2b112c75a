#pragma once
// The tests of a visit as the queue, bench and records statements build them:
// a JSON array in the visit row's `tests` column, one object per test, read
// here once. The result document's tests are richer and have their own reader
// (zizo/api/desk/visit/result_tests.hpp).

#include "zizo/api/desk/queue/queue_visit.hpp"
#include "zizo/api/json/error.hpp"

#include <boost/describe/class.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk {

// One element of a visit's `tests` column; a statement leaves out what it
// does not need.
struct RawTest {
  static constexpr std::string_view json_name = "RawTest";
  std::optional<std::string> id;
  std::optional<std::string> test_id;
  std::optional<std::string> test_name;
  std::optional<std::string> department;
  std::optional<std::string> status;
  std::optional<std::string> package_name;
  std::optional<std::string> completed_at;
};
BOOST_DESCRIBE_STRUCT(RawTest, (), (id, test_id, test_name, department, status, package_name, completed_at))

// The `tests` column's text, in its order.
std::expected<std::vector<RawTest>, api::json::Error> read_raw_tests(std::string_view json);

// The stored status word: exactly "in_progress" or "completed", else pending
// (an absent status too, which reads as "pending").
api::desk::queue::TestStatus status_of(const std::optional<std::string>& stored);

// A test as the queue and the bench list it: absent texts empty, radiology
// only for the exact word, the status as status_of reads it.
api::desk::queue::QueueTest queue_test(RawTest raw);

}  // namespace zizo::server::desk
