/*
 * Runs the cases of the JSON tables through the adapter of the same name and compares results with
 * the expected JSON. The check goes both ways: a tabled name needs an adapter, and an adapter
 * needs a table. A new rule therefore takes both.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "golden.hpp"

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

fs::path golden_folder() { return fs::path(ZIZO_TEST_DIR) / "golden"; }

json::value read_table(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

}  // namespace

TEST(GoldenTables, EveryCaseGivesItsExpectedResult) {
  const auto& adapters = zizo::api::rules::golden::adapters();
  std::set<std::string> tabled;
  std::size_t cases = 0;
  for (const auto& entry : fs::directory_iterator(golden_folder())) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto table = read_table(entry.path());
    for (const auto& [name, list] : table.as_object()) {
      std::string function(name);
      if (function.starts_with("_")) continue;  // a note for readers of the table
      tabled.insert(function);
      auto adapter = adapters.find(function);
      // A missing adapter ends the whole test, since the lines below dereference the iterator.
      ASSERT_NE(adapter, adapters.end()) << "no adapter for " << function;
      for (const auto& item : list.as_array()) {
        const auto& c = item.as_object();
        auto got = adapter->second(c.at("in"));
        // Boost.JSON holds 5 and 5.0 unequal, an integer against a double, so a table must write
        // the kind the adapter returns.
        EXPECT_EQ(got, c.at("out")) << function << " of " << json::serialize(c.at("in")) << "\n  gave "
                                    << json::serialize(got) << "\n  want " << json::serialize(c.at("out"));
        ++cases;
      }
    }
  }
  for (const auto& [name, adapter] : adapters) EXPECT_TRUE(tabled.contains(name)) << name << " has no golden table";
  // A name with an empty list still counts as tabled; this catches tables without a single case.
  EXPECT_GT(cases, 0u);
}
