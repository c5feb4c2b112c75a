// A result document's tests from the JSON array the database builds: each
// member's reading and every way results were stored.

#include "zizo/api/desk/visit/result_tests.hpp"
#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

namespace zizo::api::desk::visit {
namespace {

// Reads the stored text and writes the rows back as JSON, so one string comparison covers member
// order, the empty text of an absent cell and the null of an absent flag.
std::string rows_written(std::string_view results) { return json::to_json(result_rows_from_json(results)); }

// The row expected when only a parameter and a result were stored: unit and range come out as "",
// flag as null. It has no brackets, so a case adds its own.
constexpr std::string_view kNoFlagHb = R"({"parameter":"Hb","result":"12","unit":"","range":"","flag":null})";

TEST(VisitResultRows, ReadEveryWayResultsWereStored) {
  // A stored text may be the array itself or a JSON string holding the array, which is then read a
  // second time. A null, an empty text, a lone object, a number or broken JSON gives "[]", not an
  // error. An element that is no object still counts: 7, "x" and null give three empty rows.
  const std::pair<std::string_view, std::string> cases[] = {
      {"null", "[]"},
      {"", "[]"},
      {R"({"parameter":"Hb"})", "[]"},
      {"12", "[]"},
      {"[]", "[]"},
      {R"("abc")", "[]"},
      {R"("[{\"parameter\":\"Hb\",\"result\":\"12\"}]")", "[" + std::string(kNoFlagHb) + "]"},
      {R"([{"parameter": "Hb", "result": "12"}])", "[" + std::string(kNoFlagHb) + "]"},
      // A numeral keeps its digits; null and an empty flag are empty cells.
      {R"([{"parameter":"Glucose","result":5.4,"unit":null,"flag":""}])",
       R"([{"parameter":"Glucose","result":"5.4","unit":"","range":"","flag":null}])"},
      {R"([{"parameter":"K","result":5.40,"range":"3.5 - 5.1","flag":"H"}])",
       R"([{"parameter":"K","result":"5.40","unit":"","range":"3.5 - 5.1","flag":"H"}])"},
      {R"([{"parameter":"Count","result":12345678901234567890123}])",
       R"([{"parameter":"Count","result":"12345678901234567890123","unit":"","range":"","flag":null}])"},
      // Anything else as compact JSON.
      {R"([{"parameter":"Seen","result":true,"unit":[1, {"a": "b c"}],"flag":false}])",
       R"([{"parameter":"Seen","result":"true","unit":"[1,{\"a\":\"b c\"}]","range":"","flag":"false"}])"},
      {R"([7, "x", null])", R"([{"parameter":"","result":"","unit":"","range":"","flag":null},)"
                            R"({"parameter":"","result":"","unit":"","range":"","flag":null},)"
                            R"({"parameter":"","result":"","unit":"","range":"","flag":null}])"},
      // A row naming a member twice is none: no reader takes one of its values.
      {R"([{"parameter":"A\u00e9\n","result":"1","parameter":"B"}])", "[]"},
      {R"("[{\"parameter\":\"Hb\"},")", "[]"},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(rows_written(stored), expected) << stored;
}

TEST(VisitResultTests, ReadEachMemberOfATest) {
  // The first test carries each known member plus "extra", which is dropped. The department must
  // match exactly: "radiology" is kept, while "Radiology", "radiology " with its space and an
  // absent one all become "lab". An empty specimen turns null, yet empty notes stay "".
  auto tests = result_tests_from_json(
      R"([{"id": "t1", "test_id": "fbc", "test_name": "Full blood count", "department": "radiology",)"
      R"( "specimen": "", "results": null, "notes": "", "completed_by": "Dr Eze", "completed_by_title": null,)"
      R"( "completed_by_signature_url": "data:image/png;base64,AA==", "completed_at": "2025-01-31T09:10:00.120Z",)"
      R"( "package_name": null, "extra": 1},)"
      R"( {"department": "Radiology", "specimen": "Blood", "results": "[{\"parameter\":\"Hb\",\"result\":\"12\"}]"},)"
      R"( {"department": "radiology "}, {}])");
  // Must stop the test here, since the next statement dereferences the result.
  ASSERT_TRUE(tests) << tests.error();
  EXPECT_EQ(json::to_json(*tests),
            R"([{"id":"t1","test_id":"fbc","test_name":"Full blood count","department":"radiology",)"
            R"("specimen":null,"results":[],"notes":"","completed_by":"Dr Eze","completed_by_title":null,)"
            R"("completed_by_signature_url":"data:image/png;base64,AA==","completed_at":"2025-01-31T09:10:00.120Z",)"
            R"("package_name":null},)"
            R"({"id":"","test_id":"","test_name":"","department":"lab","specimen":"Blood","results":[)" +
                std::string(kNoFlagHb) +
                R"(],"notes":null,"completed_by":null,"completed_by_title":null,"completed_by_signature_url":null,)"
                R"("completed_at":null,"package_name":null},)"
                R"({"id":"","test_id":"","test_name":"","department":"lab","specimen":null,"results":[],"notes":null,)"
                R"("completed_by":null,"completed_by_title":null,"completed_by_signature_url":null,)"
                R"("completed_at":null,"package_name":null},)"
                R"({"id":"","test_id":"","test_name":"","department":"lab","specimen":null,"results":[],"notes":null,)"
                R"("completed_by":null,"completed_by_title":null,"completed_by_signature_url":null,)"
                R"("completed_at":null,"package_name":null}])");
}

TEST(VisitResultTests, RefuseWhatDoesNotFit) {
  // Unlike the rows, the tests around them are read strictly: a lone object, a numeric id, an
  // element that is no object, notes given as a list and a cut-off array each refuse the whole
  // text.
  const std::string_view cases[] = {R"({"id":"t1"})", R"([{"id":7}])", R"(["t1"])", R"([{"notes":["a"]}])", "[1,"};
  for (auto text : cases) EXPECT_FALSE(result_tests_from_json(text)) << text;
  // No tests at all is a valid document, so emptiness is not what the cases above are refused for.
  EXPECT_TRUE(result_tests_from_json("[]"));
}

}  // namespace
}  // namespace zizo::api::desk::visit
