#pragma once
// The built-in test catalogue every clinic starts with (72 investigations and
// health-check packages, carried as assets/catalogue/default-tests.json), the
// reader of a test's parameter tree, and the catalogue rows the tariff shows
// beside the clinic's own tests.

#include "zizo/api/json/value.hpp"

#include <array>
#include <boost/describe/class.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::rules {

// One parameter of a test's result form, grouping others to any depth.
struct Param {
  std::string name;
  std::string unit;
  std::string range;
  std::vector<Param> children;

  // A leaf is written without `children`; reading it back gives the empty list.
  static constexpr std::array<std::string_view, 1> json_omit_empty{"children"};

  // A JSON array of parameters, each an object {name, unit, range, children}
  // (only name required; other members ignored) or an array of one to four of
  // them in that order. The error is the reader's message, such as
  // "missing field `name`".
  static std::expected<std::vector<Param>, std::string> deserialize(json::Value value);

  bool operator==(const Param&) const = default;

  static constexpr std::string_view json_name = "Param";
  static constexpr std::array<std::string_view, 3> json_defaulted{"unit", "range", "children"};
};
BOOST_DESCRIBE_STRUCT(Param, (), (name, unit, range, children))

// One entry of the built-in catalogue as its text holds it; in JSON the
// package list is named "investigationIds".
struct CatalogueTest {
  std::string id;
  std::string name;
  std::string department;
  std::optional<std::string> category;
  std::optional<std::string> specimen;
  json::Value parameters;  // null when absent; read as Param when a row is made
  std::vector<std::string> investigation_ids;
  std::optional<std::string> kind;  // "package", or absent for one investigation
};

// A test as the tariff reads and shows it.
struct TestRow {
  std::string id;
  std::string name;
  std::string department;
  std::string category;
  std::string specimen;
  std::vector<Param> parameters;
  std::string kind;
  std::vector<std::string> investigation_ids;
  bool is_active = true;

  bool operator==(const TestRow&) const = default;

  static constexpr std::string_view json_name = "TestRow";
};
BOOST_DESCRIBE_STRUCT(TestRow, (),
                      (id, name, department, category, specimen, parameters, kind, investigation_ids, is_active))

// A catalogue text: a JSON array of entries; a member given twice anywhere, or
// anything but white space after the array, makes it unreadable.
std::expected<std::vector<CatalogueTest>, std::string> parse_catalogue(std::string_view text);

// The built-in catalogue in its stored order, read anew at every call (about
// 29 KB): callers that need it often keep the list. Empty if it cannot be read.
std::vector<CatalogueTest> default_catalogue();

// The rows of the given entries, in order; the built-in ones without argument.
std::vector<TestRow> catalogue_rows(const std::vector<CatalogueTest>& entries);
std::vector<TestRow> catalogue_rows();

// The first entry whose id equals the key byte for byte.
template <class Entry>
const Entry* find_by_key(const std::vector<Entry>& entries, std::string_view key) {
  for (const auto& entry : entries) {
    if (entry.id == key) return &entry;
  }
  return nullptr;
}

}  // namespace zizo::api::rules
