#pragma once
// BenchQuery: what a laboratory or radiology bench reads (the member "bench" of
// a desk query): its work list, what a result form needs before a test is
// opened, and one test for result entry. Members that a variant does not know
// are skipped.

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>
#include <variant>

#include "zizo/api/desk/queue/test_words.hpp"

namespace zizo::api::desk::bench {

namespace bench_query {

struct Queue {
  static constexpr std::string_view tag = "queue";
  static constexpr std::string_view json_name = "Queue";
  queue::BenchDepartment department = queue::BenchDepartment::Lab;
  std::string completed_since;  // RFC 3339 with an offset; the finished list starts there
  bool operator==(const Queue&) const = default;
};
BOOST_DESCRIBE_STRUCT(Queue, (), (department, completed_since))

struct Setup {
  static constexpr std::string_view tag = "setup";
  static constexpr std::string_view json_name = "Setup";
  bool operator==(const Setup&) const = default;
};
BOOST_DESCRIBE_STRUCT(Setup, (), ())

struct Test {
  static constexpr std::string_view tag = "test";
  static constexpr std::string_view json_name = "Test";
  std::string test_id;  // the patient test
  bool operator==(const Test&) const = default;
};
BOOST_DESCRIBE_STRUCT(Test, (), (test_id))

}  // namespace bench_query

// The tag "bench_query" names the variant by wire name or by its number in this list.
struct BenchQuery : std::variant<bench_query::Queue, bench_query::Setup, bench_query::Test> {
  using variant::variant;
  static constexpr std::string_view json_name = "BenchQuery";
  static constexpr std::string_view json_tag = "bench_query";
};

}  // namespace zizo::api::desk::bench
