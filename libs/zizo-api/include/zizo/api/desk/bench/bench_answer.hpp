#pragma once
// BenchAnswer: a laboratory or radiology bench's work list, what the bench
// needs before work starts, and one test opened for result entry.

#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/desk/bench/custom_template.hpp"
#include "zizo/api/desk/queue/queue_visit.hpp"
#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/api/results/result_words.hpp"

namespace zizo::api::desk::bench {

// The signed-in member of staff who signs releases.
struct Signer {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(Signer, (), (name))

// The antibiotic panels for gram-positive and gram-negative organisms.
struct Panels {
  std::vector<results::Antibiotic> positive;
  std::vector<results::Antibiotic> negative;
};
BOOST_DESCRIBE_STRUCT(Panels, (), (positive, negative))

// The bench's own setup; the registration setup is desk::setup::Setup.
struct Setup {
  std::string organization_id;
  Signer signer;
  Panels panels;
  std::vector<CustomTemplate> templates;
};
BOOST_DESCRIBE_STRUCT(Setup, (), (organization_id, signer, panels, templates))

struct BenchVisit {
  std::int64_t id = 0;
  std::string slip_number;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::optional<std::string> age;
  std::optional<std::string> sex;
  std::optional<std::string> mrn;
  std::string registered_at;
  std::vector<queue::QueueTest> tests;  // those on this work list
};
BOOST_DESCRIBE_STRUCT(BenchVisit, (),
                      (id, slip_number, first_name, middle_name, surname, age, sex, mrn, registered_at, tests))

// A node of a test's stored parameter tree. Unlike the tariff's Param, a leaf
// still carries its empty `children`: the result form reads it so.
struct ParamDef {
  std::string name;
  std::string unit;
  std::string range;
  std::vector<ParamDef> children;

  // Read strictly (param_defs.hpp): every member may be left out.
  static constexpr std::string_view json_name = "ParamDef";
  static constexpr std::array<std::string_view, 4> json_defaulted{"name", "unit", "range", "children"};
  bool operator==(const ParamDef&) const = default;
};
BOOST_DESCRIBE_STRUCT(ParamDef, (), (name, unit, range, children))

struct TestDetail {
  std::string id;  // the patient test
  std::string test_id;
  std::string test_name;
  std::optional<std::string> specimen;
  std::optional<std::string> notes;
  std::optional<std::string> package_name;
  std::vector<visit::ResultRow> results;  // saved so far
  std::vector<ParamDef> parameters;
};
BOOST_DESCRIBE_STRUCT(TestDetail, (), (id, test_id, test_name, specimen, notes, package_name, results, parameters))

namespace bench_answer {

struct Queue {
  static constexpr std::string_view tag = "queue";
  std::vector<BenchVisit> waiting;
  std::vector<BenchVisit> finished;
};
BOOST_DESCRIBE_STRUCT(Queue, (), (waiting, finished))

struct Setup {
  static constexpr std::string_view tag = "setup";
  bench::Setup setup;
};
BOOST_DESCRIBE_STRUCT(Setup, (), (setup))

struct Test {
  static constexpr std::string_view tag = "test";
  TestDetail detail;
};
BOOST_DESCRIBE_STRUCT(Test, (), (detail))

}  // namespace bench_answer

struct BenchAnswer : std::variant<bench_answer::Queue, bench_answer::Setup, bench_answer::Test> {
  using variant::variant;
  static constexpr std::string_view json_tag = "bench_answer";
};

}  // namespace zizo::api::desk::bench
