// Runs every golden table of the test program against its adapter.

#include "zizo/testing/golden.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace zizo::api::golden {

// Built on first call, so static initialisers in other source files can add adapters whatever
// order they run in. `std::less<>` lets a string_view be looked up without making a string.
std::map<std::string, Adapter, std::less<>>& adapters() {
  static std::map<std::string, Adapter, std::less<>> table;
  return table;
}

// A missing key and a value that is no object both read as null, so a table may leave optional
// members out. The result refers into `object` or to the static null, so it must not outlive
// `object`.
const boost::json::value& member(const boost::json::value& object, std::string_view key) {
  static const boost::json::value kNull;
  if (!object.is_object()) return kNull;
  auto* found = object.as_object().if_contains(key);
  return found ? *found : kNull;
}

std::string text(const boost::json::value& v) { return std::string(v.as_string()); }

std::optional<std::string> optional_text(const boost::json::value& v) {
  if (v.is_null()) return std::nullopt;
  return text(v);
}

// Throws where the value does not fit exactly: 3.0 gives 3, but 3.5 is an error and is not
// rounded.
std::int64_t integer(const boost::json::value& v) { return v.to_number<std::int64_t>(); }

std::optional<std::int64_t> optional_integer(const boost::json::value& v) {
  if (v.is_null()) return std::nullopt;
  return integer(v);
}

double number(const boost::json::value& v) { return v.to_number<double>(); }

bool boolean(const boost::json::value& v) { return v.as_bool(); }

namespace {

std::filesystem::path& golden_dir() {
  static std::filesystem::path folder;
  return folder;
}

// A program that links the runner without naming a folder of tables (one
// whose tests only borrow the readers) has none to run.
std::vector<std::string> golden_files() {
  std::vector<std::string> names;
  if (golden_dir().empty()) return names;
  for (const auto& entry : std::filesystem::directory_iterator(golden_dir())) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  // Directory order is unspecified; sorting keeps the order of the tests the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be read gives empty text, which the parser rejects by throwing.
boost::json::value load(const std::string& stem) {
  std::ifstream in(golden_dir() / (stem + ".json"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return boost::json::parse(text.str());
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, MatchesTable) {
  boost::json::value table = load(GetParam());
  for (const auto& [name, cases] : table.as_object()) {
    auto adapter = adapters().find(std::string_view(name));
    ASSERT_NE(adapter, adapters().end()) << "no adapter for " << name;
    ASSERT_FALSE(cases.as_array().empty()) << name;
    for (const auto& c : cases.as_array()) {
      const auto& input = member(c, "in");
      // A case without "out" expects null.
      const auto& expected = member(c, "out");
      boost::json::value actual;
      // An adapter that throws fails its own case, and the cases after it still run.
      try {
        actual = adapter->second(input);
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << " of " << boost::json::serialize(input) << " threw " << e.what();
        continue;
      }
      EXPECT_EQ(actual, expected) << name << " of " << boost::json::serialize(input) << "\n  gave "
                                  << boost::json::serialize(actual) << "\n  want " << boost::json::serialize(expected);
    }
  }
}

// A program without tables instantiates none, which is no fault of its tests.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);
// GoogleTest calls golden_files() while InitGoogleTest registers the tests, so the folder must be
// set before that. The file's stem becomes the test's name, so it may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, Golden, ::testing::ValuesIn(golden_files()),
                         [](const auto& info) { return info.param; });

// Catches an adapter whose table was removed or renamed, which MatchesTable cannot see since it
// starts from the tables.
TEST(Golden, EveryAdapterHasATable) {
  auto files = golden_files();
  for (const auto& [name, adapter] : adapters()) {
    bool found = false;
    for (const auto& file : files) {
      if (load(file).as_object().contains(name)) found = true;
    }
    EXPECT_TRUE(found) << "no golden table for " << name;
  }
}

}  // namespace

// Must be constructed before InitGoogleTest, or golden_files() finds no folder and no table is
// run.
TableFolder::TableFolder(std::filesystem::path folder) { golden_dir() = std::move(folder); }

}  // namespace zizo::api::golden
