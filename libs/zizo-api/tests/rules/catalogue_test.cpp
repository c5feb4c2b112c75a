/*
 * Pins the built-in catalogue by its size and counts, and checks that its rows agree with each
 * other. The test finds the embedded text, loads the entries and rows, then walks the rows once,
 * tallying packages, radiology rows, parameters and the shapes of their ranges for comparison at
 * the end.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "zizo/api/rules/catalogue.hpp"
#include "zizo/embedded.hpp"

namespace zizo::api::rules {

namespace {

// Reduces a range to its shape, so "3.5-5.1" becomes "a-b". The patterns must match the whole
// text; anything else comes back as "other: " with the text, which then shows up in the failed
// comparison.
std::string range_shape(const std::string& range) {
  static const std::regex kBetween(R"([\d.]+-[\d.]+)"), kBelow(R"(<[\d.]+)"), kAbove(R"(>[\d.]+)");
  static const std::regex kBySex(R"((Female|Male|F|M): [\d.]+-[\d.]+ / (Female|Male|F|M): [\d.]+-[\d.]+)");
  if (range.empty() || range == "<1:80" || range == "Nil" || range == "Not Seen") return range;
  if (std::regex_match(range, kBetween)) return "a-b";
  if (std::regex_match(range, kBelow)) return "<x";
  if (std::regex_match(range, kAbove)) return ">x";
  if (std::regex_match(range, kBySex)) return "by sex";
  return "other: " + range;
}

}  // namespace

TEST(DefaultCatalogue, HoldsTheStatedEntriesParametersAndRanges) {
  auto source = zizo::embedded::find("assets/catalogue/default-tests.json");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->size(), 29240u);

  auto entries = default_catalogue();
  ASSERT_EQ(entries.size(), 72u);
  auto rows = catalogue_rows();
  ASSERT_EQ(rows.size(), 72u);

  int packages = 0, radiology = 0, parameters = 0;
  std::map<std::string, int> shapes;
  for (const auto& row : rows) {
    EXPECT_TRUE(row.is_active) << row.id;
    if (row.kind == "package") {
      ++packages;
      EXPECT_TRUE(row.parameters.empty()) << row.id;
      EXPECT_FALSE(row.investigation_ids.empty()) << row.id;
      for (const auto& id : row.investigation_ids) {
        const auto* member = find_by_key(rows, id);
        // Has to be an ASSERT: the next line reads through the pointer.
        ASSERT_NE(member, nullptr) << row.id << " names " << id;
        EXPECT_EQ(member->kind, "investigation") << id;
      }
      // Packages have no parameters of their own, so the investigation checks below do not apply.
      continue;
    }
    EXPECT_EQ(row.kind, "investigation") << row.id;
    EXPECT_FALSE(row.parameters.empty()) << row.id;
    if (row.department == "radiology") ++radiology;
    for (const auto& p : row.parameters) {
      // With no nested children, counting the top level counts every parameter.
      EXPECT_TRUE(p.children.empty()) << row.id;
      ++parameters;
      ++shapes[range_shape(p.range)];
    }
  }
  EXPECT_EQ(packages, 11);
  EXPECT_EQ(radiology, 3);
  EXPECT_EQ(parameters, 211);
  // The counts add up to the 211 parameters above, so a changed range moves two of them.
  std::map<std::string, int> stated{{"", 93},  {"a-b", 62}, {"<1:80", 32},   {"Nil", 9},
                                    {"<x", 5}, {">x", 2},   {"Not Seen", 2}, {"by sex", 6}};
  EXPECT_EQ(shapes, stated);
}

}  // namespace zizo::api::rules
