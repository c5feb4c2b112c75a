/*
 * Reads a visit's tests and their result rows from JSON by cutting spans out of the text. The
 * entry functions run the full parser first, and only then do the scanners walk the text. The
 * scanners count on closed strings and balanced brackets, so that order must be kept. Spans point
 * into the text they were cut from and must not outlive it, while the finished tests and rows own
 * their strings.
 */
#include "zizo/api/desk/visit/result_tests.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/raw.hpp"

#include <array>
#include <optional>
#include <utility>

namespace zizo::api::desk::visit {
namespace {

// Spans of a JSON text that the parser has already accepted, so that a cell
// keeps the text of its value; strings are unescaped by the parser itself.
std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// Returns the position just past the value that starts at `at`. A backslash is skipped together
// with the byte after it, so an escaped quote does not end a string. Strings inside an array or
// object are skipped whole, so the bracket in the string of [1,"]"] is not counted.
std::size_t value_end(std::string_view text, std::size_t at) {
  char first = text[at];
  if (first == '"') {
    ++at;
    while (text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    return at + 1;
  }
  if (first == '[' || first == '{') {
    int depth = 0;
    while (true) {
      char c = text[at];
      if (c == '"') {
        at = value_end(text, at);
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && --depth == 0) return at + 1;
      ++at;
    }
  }
  while (at < text.size() && text[at] != ',' && text[at] != ']' && text[at] != '}' && text[at] != ' ' &&
         text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
    ++at;
  return at;
}

// Leaves `at` on whatever follows the value and its white space: a comma, a closing bracket, or
// the colon after a member's name. Callers step over it themselves.
std::string_view value_at(std::string_view text, std::size_t& at) {
  at = skip_space(text, at);
  auto end = value_end(text, at);
  auto value = text.substr(at, end - at);
  at = skip_space(text, end);
  return value;
}

// Scanning starts at 1, past the opening bracket; [1, 2] gives the spans 1 and 2, and [] gives
// none.
std::vector<std::string_view> elements(std::string_view array) {
  std::vector<std::string_view> out;
  std::size_t at = skip_space(array, 1);
  while (array[at] != ']') {
    out.push_back(value_at(array, at));
    if (array[at] == ',') ++at;
  }
  return out;
}

struct Member {
  std::string name;
  std::string_view value;
};

// The span must still have its quotes: with them it is a JSON text of its own, which parses to a
// string.
std::string unescaped(std::string_view string) {
  auto parsed = json::parse(string);
  return std::move(*parsed->get_if<std::string>());
}

std::vector<Member> members(std::string_view object) {
  std::vector<Member> out;
  std::size_t at = skip_space(object, 1);
  while (object[at] != '}') {
    auto name = value_at(object, at);
    ++at;  // the colon
    out.push_back({unescaped(name), value_at(object, at)});
    if (object[at] == ',') ++at;
  }
  return out;
}

bool is_null(std::string_view value) { return value == "null"; }

// Missing or null: the empty text; a string: its text; anything else: its
// compact JSON.
std::string cell_text(std::optional<std::string_view> value) {
  if (!value || is_null(*value)) return {};
  if (value->front() == '"') return unescaped(*value);
  return json::without_outer_space(*value);
}

// The value of a member, the last one where a name repeats (as a parsed map keeps it).
std::optional<std::string_view> member_value(const std::vector<Member>& all, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& m : all)
    if (m.name == name) found = m.value;
  return found;
}

// An element that is not an object still gives a row, an empty one, so the other rows keep their
// places.
ResultRow row_of(std::string_view element) {
  if (element.front() != '{') return {};
  auto cells = members(element);
  ResultRow row{.parameter = cell_text(member_value(cells, "parameter")),
                .result = cell_text(member_value(cells, "result")),
                .unit = cell_text(member_value(cells, "unit")),
                .range = cell_text(member_value(cells, "range"))};
  // A missing, null or empty flag leaves the row without one.
  if (auto flag = cell_text(member_value(cells, "flag")); !flag.empty()) row.flag = std::move(flag);
  return row;
}

std::vector<ResultRow> rows_of(std::string_view results) {
  std::vector<ResultRow> rows;
  if (results.front() != '[') return rows;
  for (auto element : elements(results)) rows.push_back(row_of(element));
  return rows;
}

// The members of a test as the database names them; "results" is any JSON.
enum Field {
  kId,
  kTestId,
  kTestName,
  kDepartment,
  kSpecimen,
  kNotes,
  kCompletedBy,
  kCompletedByTitle,
  kSignatureUrl,
  kCompletedAt,
  kPackageName,
  kFieldCount
};
// Kept in the order of Field, whose values index both this array and the texts in test_of.
constexpr std::array<std::string_view, kFieldCount> kFieldNames{"id",
                                                                "test_id",
                                                                "test_name",
                                                                "department",
                                                                "specimen",
                                                                "notes",
                                                                "completed_by",
                                                                "completed_by_title",
                                                                "completed_by_signature_url",
                                                                "completed_at",
                                                                "package_name"};

// Unknown members and nulls are passed over, but a known member that is not a string refuses the
// test. Results are the exception and may be of any kind.
std::expected<ResultTest, std::string> test_of(std::string_view element) {
  if (element.front() != '{') return std::unexpected("a test is not an object");
  std::array<std::optional<std::string>, kFieldCount> texts;
  std::optional<std::string_view> results;
  for (const auto& member : members(element)) {
    if (member.name == "results") {
      results = member.value;
      continue;
    }
    std::size_t field = 0;
    while (field < kFieldCount && kFieldNames[field] != member.name) ++field;
    if (field == kFieldCount || is_null(member.value)) continue;
    if (member.value.front() != '"') return std::unexpected("member `" + member.name + "` is not a string");
    texts[field] = unescaped(member.value);
  }
  // Moves the text out, so a field can be taken only once.
  auto take = [&](Field field) { return std::move(texts[field]); };
  // Missing ids and names become empty texts, and a department other than exactly "radiology", or
  // none, counts as the lab.
  ResultTest test{
      .id = take(kId).value_or(""),
      .test_id = take(kTestId).value_or(""),
      .test_name = take(kTestName).value_or(""),
      .department = texts[kDepartment] == "radiology" ? queue::BenchDepartment::Radiology : queue::BenchDepartment::Lab,
      .notes = take(kNotes),
      .completed_by = take(kCompletedBy),
      .completed_by_title = take(kCompletedByTitle),
      .completed_by_signature_url = take(kSignatureUrl),
      .completed_at = take(kCompletedAt),
      .package_name = take(kPackageName)};
  // An empty specimen is treated as absent, whereas empty notes are kept as written.
  if (auto specimen = take(kSpecimen); specimen && !specimen->empty()) test.specimen = std::move(specimen);
  if (results) test.results = result_rows_from_json(*results);
  return test;
}

}  // namespace

// Text that does not parse gives no rows rather than an error, and so does a value that is not an
// array.
std::vector<ResultRow> result_rows_from_json(std::string_view results) {
  if (!json::parse(results)) return {};
  auto start = skip_space(results, 0);
  auto value = results.substr(start, value_end(results, start) - start);
  if (value.front() != '"') return rows_of(value);
  // Results once kept as a JSON text inside the JSON: read what it holds; a
  // text that is no JSON holds no rows.
  auto held = unescaped(value);
  // Only one layer is unwrapped: if the held text is itself a JSON string, rows_of finds no array
  // and gives no rows.
  if (!json::parse(held)) return {};
  start = skip_space(held, 0);
  return rows_of(std::string_view(held).substr(start, value_end(held, start) - start));
}

// One bad test refuses the whole list: [{"id":7}] fails with "member `id` is not a string".
std::expected<std::vector<ResultTest>, std::string> result_tests_from_json(std::string_view tests) {
  if (auto parsed = json::parse(tests); !parsed) return std::unexpected(parsed.error().what());
  auto start = skip_space(tests, 0);
  auto array = tests.substr(start, value_end(tests, start) - start);
  if (array.front() != '[') return std::unexpected("the tests are not an array");
  std::vector<ResultTest> out;
  for (auto element : elements(array)) {
    auto test = test_of(element);
    if (!test) return std::unexpected(std::move(test.error()));
    out.push_back(std::move(*test));
  }
  return out;
}

}  // namespace zizo::api::desk::visit
