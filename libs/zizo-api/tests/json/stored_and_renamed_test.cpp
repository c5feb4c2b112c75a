// Stored JSON written back as stored, and members whose wire name is not their
// C++ name.

#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::api::json {
namespace {

struct StoredCase {
  std::string_view stored;  // as PostgreSQL's jsonb output gives it
  std::string_view written;
};
constexpr StoredCase kStored[] = {
    {R"([{"name": "Hb", "unit": "g/dL", "children": []}, ["WBC", "ul"]])",
     R"([{"name":"Hb","unit":"g/dL","children":[]},["WBC","ul"]])"},
    // Numbers keep their text: nothing goes through a double.
    {R"({"a": 1.50, "b": 12345678901234567890123, "c": -0.0, "d": 1e400})",
     R"({"a":1.50,"b":12345678901234567890123,"c":-0.0,"d":1e400})"},
    // White space inside strings stays, escaped quotes do not end a string.
    {R"({"note": " a , b : \" c ", "t": "x\\"}  )", R"({"note":" a , b : \" c ","t":"x\\"})"},
    {"\n\t[ 1 ,\r\n 2 ]\n", "[1,2]"},
    {R"("₦ 5/6")", R"("₦ 5/6")"},
    {"null", "null"},
    {"", "null"},
    {"  ", "null"},
    // Cut short inside a string or an escape: kept as it came, nothing read past it.
    {R"( {"a": "b c)", R"({"a":"b c)"},
    {R"("x\)", R"("x\)"},
};

TEST(JsonStored, IsWrittenAsStoredLessOuterWhiteSpace) {
  for (const auto& c : kStored) {
    EXPECT_EQ(to_json(RawJson::from_stored(c.stored)), c.written) << c.stored;
    EXPECT_EQ(RawJson::from_stored(c.stored).text(), c.written) << c.stored;
  }
  EXPECT_EQ(to_json(RawJson()), "null");
}

struct Entry {
  std::string id;
  RawJson parameters;
  std::vector<std::string> investigation_ids;
  static constexpr std::string_view json_name = "Entry";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> json_wire_names{
      {{"investigation_ids", "investigationIds"}}};
};
BOOST_DESCRIBE_STRUCT(Entry, (), (id, parameters, investigation_ids))

TEST(JsonStored, SitsInARecordLikeAnyValue) {
  Entry entry{"fbc", RawJson::from_stored(R"([{"name": "Hb"}])"), {"a", "b"}};
  EXPECT_EQ(to_json(entry), R"({"id":"fbc","parameters":[{"name":"Hb"}],"investigationIds":["a","b"]})");
  EXPECT_EQ(to_json_pretty(std::vector<RawJson>{RawJson::from_stored("[1, 2]")}), "[\n  [1,2]\n]");
}

struct Renamed {
  std::vector<std::string> investigation_ids;
  std::string template_;
  static constexpr std::string_view json_name = "Renamed";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> json_wire_names{
      {{"investigation_ids", "investigationIds"}}};
};
BOOST_DESCRIBE_STRUCT(Renamed, (), (investigation_ids, template_))

TEST(JsonRenamed, ReaderAndWriterUseTheWireName) {
  Renamed value{{"x"}, "t"};
  EXPECT_EQ(to_json(value), R"({"investigationIds":["x"],"template":"t"})");
  auto back = read<Renamed>(R"({"investigationIds":["y"],"template":"u"})");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->investigation_ids, std::vector<std::string>{"y"});
  EXPECT_EQ(back->template_, "u");
}

}  // namespace
}  // namespace zizo::api::json
