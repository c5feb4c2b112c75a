// What the bench reads back of the clinic's stored JSON (parameter trees,
// saved result rows, antibiotic panels) and the name it signs with.

#include "zizo/api/desk/bench/signer_name.hpp"
#include "zizo/api/desk/bench/stored_json.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::desk::bench {
namespace {

// The stored text as values, a member named twice kept, so that each
// reader's own refusal of it shows.
json::Value parsed(std::string_view text) {
  // One value is read and the text must then be at its end, so a case with anything left over
  // fails.
  json::Document document(text);
  auto value = document.value();
  // EXPECT is needed because ASSERT returns without a value and cannot be used in a function that
  // returns one. After a failure the caller goes on with a default Value.
  EXPECT_TRUE(value.has_value() && document.end()) << text;
  return value ? std::move(*value) : json::Value{};
}

// Members left out take empty defaults, and a positional node may stop early: ["WBC", "ul"] has an
// empty range and no children. Keys are matched by case, so "Name": 5 is skipped as unknown and
// its wrong type does no harm.
TEST(ParamDefList, ReadsWholeTreesWithTheirDefaults) {
  const struct {
    std::string_view stored;
    std::vector<ParamDef> read;
  } cases[] = {
      {R"([{"name": "HGB", "unit": "g/dl", "range": "11.5-17.5"}])", {{"HGB", "g/dl", "11.5-17.5", {}}}},
      {R"([["WBC", "ul"]])", {{"WBC", "ul", "", {}}}},
      {R"([["WBC", "ul", "4-11", [["Lymph"]]]])", {{"WBC", "ul", "4-11", {{"Lymph", "", "", {}}}}}},
      {R"([{"name": "Widal", "children": [{"name": "O"}, {"name": "H"}]}])",
       {{"Widal", "", "", {{"O", "", "", {}}, {"H", "", "", {}}}}}},
      {R"([{"name": "Blood Group", "unit": "", "range": ""}])", {{"Blood Group", "", "", {}}}},
      {"[]", {}},
      {R"([{"name": "X", "val": "1", "p": true, "Name": 5}])", {{"X", "", "", {}}}},
      {R"([{}, []])", {{"", "", "", {}}, {"", "", "", {}}}},
  };
  for (const auto& c : cases) {
    auto read = param_def_list_from_value(parsed(c.stored));
    ASSERT_TRUE(read.has_value()) << c.stored << ": " << read.error().what();
    EXPECT_EQ(*read, c.read) << c.stored;
  }
}

// A default covers a member that is absent, not one that is null. Depth makes no difference: a
// `range` of false on C, three levels down, fails the list, and so does a bad child after a good
// first node.
TEST(ParamDefList, AFaultAnywhereFailsTheWholeList) {
  for (std::string_view stored : {
           R"([{"name": "X", "unit": null}])",
           R"([{"name": 5}])",
           R"([{"name": "X", "children": null}])",
           R"([{"name": "X", "children": {}}])",
           R"([{"name": "X", "name": "Y"}])",
           R"([["A", "B", "C", [], "D"]])",
           R"([null])",
           R"(["HGB"])",
           "null",
           R"({"name": "X"})",
           R"("[]")",
           R"([{"name": "A"}, {"name": "B", "children": [{"unit": 7}]}])",
           R"([{"name": "A", "children": [{"name": "B", "children": [{"name": "C", "range": false}]}]}])",
       }) {
    EXPECT_FALSE(param_def_list_from_value(parsed(stored)).has_value()) << stored;
  }
}

// A string that holds JSON is replaced by what it holds, for one round: "\"twice\"" ends as the
// string "twice" and is not opened again. If the inner text does not parse, the result is null and
// not the string itself.
TEST(StoredJson, AStringHoldingJsonIsReadOnceMore) {
  const struct {
    // No value stands for an SQL null, which reads the same as a stored JSON null.
    std::optional<std::string_view> stored;
    std::string value;  // written back
  } cases[] = {
      {std::nullopt, "null"},
      {"null", "null"},
      {R"({"parameters": [{"name": "K"}]})", R"({"parameters":[{"name":"K"}]})"},
      {R"("{\"parameters\": []}")", R"({"parameters":[]})"},
      {R"("[1, 2]")", "[1,2]"},
      {R"("\"twice\"")", R"("twice")"},  // only once
      {R"("not json")", "null"},
      {"not json", "null"},
  };
  // Comparing the written form drops the spacing of the stored text, so "[1, 2]" is expected as
  // [1,2].
  for (const auto& c : cases)
    EXPECT_EQ(json::to_json(json_value_from_text(c.stored)), c.value) << c.stored.value_or("<SQL null>");
}

visit::ResultRow result(std::string parameter, std::string value, std::string unit = "", std::string range = "",
                        std::optional<std::string> flag = std::nullopt) {
  return {std::move(parameter), std::move(value), std::move(unit), std::move(range), std::move(flag)};
}

// Nothing here is refused. Text members take other values as their JSON text, 12.5 as "12.5" and
// false as "false", with null as empty and object keys in sorted order. A flag that is not a
// string is dropped. An element that is not an object still yields a blank row, so four elements
// give four rows, whereas a value that is not an array gives none.
TEST(StoredJson, SavedResultRowsReadLeniently) {
  const struct {
    std::string_view stored;
    std::vector<visit::ResultRow> rows;
  } cases[] = {
      {R"([{"parameter": "K", "result": "7.0", "unit": "mmol/L", "range": "3.5-5.1", "flag": "HH"}])",
       {result("K", "7.0", "mmol/L", "3.5-5.1", "HH")}},
      {R"([{"parameter": "HGB", "result": 12.5, "flag": true}])", {result("HGB", "12.5")}},
      {R"([{"parameter": null, "result": [1, {"b": 2, "a": "x"}], "unit": false, "range": 7, "flag": ""}])",
       {result("", R"([1,{"a":"x","b":2}])", "false", "7", "")}},
      {R"([5, "K", null, {"flag": null}])", {result("", ""), result("", ""), result("", ""), result("", "")}},
      {R"({"parameter": "K"})", {}},
      {"null", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(result_rows_from_json(parsed(c.stored)), c.rows) << c.stored;
}

// Unlike result rows, a panel is read whole or not at all: a good Rocephin followed by an entry
// without `code` gives no entries. The caller cannot tell this from a stored empty list.
TEST(StoredJson, AnUnreadablePanelIsEmpty) {
  const struct {
    std::string_view stored;
    std::vector<results::Antibiotic> panel;
  } cases[] = {
      {R"([{"antibiotic": " Ceftazidime ", "code": "caz", "note": 1}, ["Other", "CAZ"]])",
       {{" Ceftazidime ", "caz"}, {"Other", "CAZ"}}},
      {"[]", {}},
      {R"([{"antibiotic": "Rocephin", "code": "R"}, {"antibiotic": "Other"}])", {}},
      {R"([{"antibiotic": "Rocephin", "code": null}])", {}},
      {R"([{"antibiotic": "Rocephin", "code": "R", "code": "R"}])", {}},
      {R"([["Rocephin"]])", {}},
      {R"([["Rocephin", "R", "x"]])", {}},
      {R"({"antibiotic": "Rocephin", "code": "R"})", {}},
      {"null", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(antibiotics_from_json(parsed(c.stored)), c.panel) << c.stored;
}

// Blank parts count as absent and the others are trimmed. The family name is the surname if it has
// one, else the last name: with first " Ada ", a blank surname and last "Obi" the result is "Ada
// Obi". A lone part gets no extra space, and case is kept.
TEST(SignerName, FullNameElseFirstAndFamilyName) {
  using Text = std::optional<std::string>;
  const struct {
    Text full, first, surname, last;
    std::string name;
  } cases[] = {
      {"  Ngozi Eze ", "Ada", "Obi", "Okafor", "Ngozi Eze"},
      {"  ", "ada", std::nullopt, "OBI", "ada OBI"},
      {"", " Ada ", "  ", "Obi", "Ada Obi"},
      {std::nullopt, "Ada", "Eze", "Obi", "Ada Eze"},
      {std::nullopt, "Ada", std::nullopt, std::nullopt, "Ada"},
      {std::nullopt, " ", std::nullopt, "Obi", "Obi"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signer_name(c.full, c.first, c.surname, c.last), c.name) << c.full.value_or("<null>");
}

}  // namespace
}  // namespace zizo::api::desk::bench
