#pragma once
// The result report of one visit: its letterhead and its released tests. The
// desk, the patient portal and the portal's result links show the same record.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zizo/api/desk/queue/test_words.hpp"

namespace zizo::api::desk::visit {

// The letterhead block of reports and statements.
struct ResultClinic {
  std::string name;
  std::optional<std::string> letterhead_line2;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> letterhead_html;
};
BOOST_DESCRIBE_STRUCT(ResultClinic, (), (name, letterhead_line2, address, phone, email, letterhead_html))

// One result line. Unlike results::ResultRow, a row may carry no flag at all.
// A bench release sends the same record.
struct ResultRow {
  std::string parameter;
  std::string result;
  std::string unit;
  std::string range;
  std::optional<std::string> flag;

  static constexpr std::string_view json_name = "ResultRow";
  bool operator==(const ResultRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(ResultRow, (), (parameter, result, unit, range, flag))

struct ResultTest {
  std::string id;  // the patient test
  std::string test_id;
  std::string test_name;
  queue::BenchDepartment department = queue::BenchDepartment::Lab;
  std::optional<std::string> specimen;
  std::vector<ResultRow> results;
  std::optional<std::string> notes;
  std::optional<std::string> completed_by;  // the signer's name
  std::optional<std::string> completed_by_title;
  std::optional<std::string> completed_by_signature_url;
  std::optional<std::string> completed_at;  // millisecond form
  std::optional<std::string> package_name;
};
BOOST_DESCRIBE_STRUCT(ResultTest, (),
                      (id, test_id, test_name, department, specimen, results, notes, completed_by, completed_by_title,
                       completed_by_signature_url, completed_at, package_name))

struct ResultDocument {
  std::int64_t visit_id = 0;
  std::string slip_number;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::optional<std::string> age;
  std::optional<std::string> sex;
  std::optional<std::string> mrn;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::string registered_at;  // millisecond form
  ResultClinic clinic;
  std::vector<ResultTest> tests;  // completed ones, oldest first
};
BOOST_DESCRIBE_STRUCT(ResultDocument, (),
                      (visit_id, slip_number, first_name, middle_name, surname, age, sex, mrn, phone, email,
                       registered_at, clinic, tests))

}  // namespace zizo::api::desk::visit
