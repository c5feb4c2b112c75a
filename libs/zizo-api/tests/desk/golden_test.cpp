// Holds every registered desk record to its golden text, byte for byte.

#include "golden.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <vector>

namespace zizo::api::desk::golden {

// Compares registered desk values with golden files in both directions, so a case on one side
// alone fails too. Tables fill a shared map during static initialisation; GoogleTest asks for the
// family names later, when it registers the parameterised tests. Each family then becomes one test
// that reads its file, writes the matching values and shows where the texts part. The map is a
// function-local static, so a table in another source file can register before this file's globals
// exist.
std::map<std::string, Family, std::less<>>& families() {
  static std::map<std::string, Family, std::less<>> all;
  return all;
}

Table::Table(std::string_view family, std::initializer_list<Case> cases) {
  Family& table = families()[std::string(family)];
  for (const auto& c : cases) {
    // emplace keeps the earlier entry and returns false on a repeated name. No test is running
    // yet, so the process stops here.
    if (!table.emplace(c.name, c.write).second) {
      std::cerr << "golden case " << family << "/" << c.name << " is named twice\n";
      std::abort();
    }
  }
}

namespace {

const std::filesystem::path kGoldenDir = ZIZO_DESK_GOLDEN_DIR;

struct GoldenLine {
  std::string name;
  std::string json;
  int line = 0;
};

std::vector<GoldenLine> read_golden(const std::string& family) {
  // A file that cannot be opened gives no lines, and each case of its family is then reported as
  // lacking golden text.
  std::ifstream in(kGoldenDir / (family + ".golden"), std::ios::binary);
  std::vector<GoldenLine> lines;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.empty() || text.front() == '#') continue;
    auto space = text.find(' ');
    if (space == std::string::npos) space = text.size();
    // The min keeps substr in range: "abc" has no space, so space is 3, the start is 3 and json is
    // empty.
    lines.push_back({text.substr(0, space), text.substr(std::min(space + 1, text.size())), number});
  }
  return lines;
}

// Where two texts first part, with a little of each around it.
std::string difference(std::string_view expected, std::string_view actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // For at = 55 both excerpts start at byte 15.
  std::size_t from = at < 40 ? 0 : at - 40;
  std::ostringstream out;
  out << "first difference at byte " << at << "\n  expected: ..." << expected.substr(from, 100) << "\n  actual:   ..."
      << actual.substr(from, 100) << "\n  whole actual: " << actual;
  return out.str();
}

std::vector<std::string> family_names() {
  // Joining tables and files also gives a file without a table its own test.
  std::set<std::string> names;
  for (const auto& [name, cases] : families()) names.insert(name);
  for (const auto& entry : std::filesystem::directory_iterator(kGoldenDir))
    if (entry.path().extension() == ".golden") names.insert(entry.path().stem().string());
  return {names.begin(), names.end()};
}

class DeskGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(DeskGolden, RecordsAreWrittenExactlyAsTheGoldenText) {
  const std::string& family = GetParam();
  const Family& cases = families()[family];
  std::set<std::string, std::less<>> seen;
  for (const auto& golden : read_golden(family)) {
    SCOPED_TRACE(family + ".golden line " + std::to_string(golden.line) + ": " + golden.name);
    EXPECT_TRUE(seen.insert(golden.name).second) << "the case is listed twice";
    auto found = cases.find(golden.name);
    if (found == cases.end()) {
      ADD_FAILURE() << "no value is built for this case";
      continue;
    }
    std::string actual = found->second();
    if (actual != golden.json) ADD_FAILURE() << difference(golden.json, actual);
  }
  for (const auto& [name, write] : cases) {
    if (!seen.contains(name)) ADD_FAILURE() << family << "/" << name << " has no golden text; it writes\n" << write();
  }
}

INSTANTIATE_TEST_SUITE_P(Families, DeskGolden, ::testing::ValuesIn(family_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace zizo::api::desk::golden
