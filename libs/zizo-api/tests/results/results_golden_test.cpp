// Golden adapters of the bench's result words.

#include "zizo/api/results/result_words.hpp"
#include "zizo/testing/golden.hpp"

namespace zizo::api::golden {
namespace {

// The path is joined from adjacent string literals, so ZIZO_TEST_DIR has to expand to a literal.
ZIZO_GOLDEN_TABLES(ZIZO_TEST_DIR "/golden");

namespace r = results;
namespace json = boost::json;

// Any other word reads as Unknown, so a misspelt sex in a table does not fail by itself.
r::Sex sex_of(const json::value& v) {
  std::string word = text(v);
  if (word == "male") return r::Sex::Male;
  if (word == "female") return r::Sex::Female;
  return r::Sex::Unknown;
}

// There is no default case, so with switch warnings on the compiler names an enumerator that has
// none. Unknown leaves the switch for the last return.
json::value sex_json(r::Sex sex) {
  switch (sex) {
    case r::Sex::Male:
      return "male";
    case r::Sex::Female:
      return "female";
    case r::Sex::Unknown:
      break;
  }
  return "unknown";
}

// Only bounds carry numbers, and either side may be absent. For the other kinds a table can check
// the kind alone.
json::value range_json(const r::ReferenceRange& range) {
  switch (range.kind) {
    case r::ReferenceRange::Kind::Bounds:
      return json::object{{"kind", "bounds"}, {"low", optional_json(range.low)}, {"high", optional_json(range.high)}};
    case r::ReferenceRange::Kind::Words:
      return json::object{{"kind", "words"}};
    case r::ReferenceRange::Kind::Unrecognised:
      break;
  }
  return json::object{{"kind", "unrecognised"}};
}

// A row as [parameter, result, unit, range, flag].
r::ResultRow row_of(const json::value& v) {
  // Both as_array and at throw on the wrong kind or a short row, so a malformed row stops the case
  // instead of being compared.
  const auto& a = v.as_array();
  return {text(a.at(0)), text(a.at(1)), text(a.at(2)), text(a.at(3)), text(a.at(4))};
}

std::vector<r::ResultRow> rows_of(const json::value& v) {
  std::vector<r::ResultRow> rows;
  for (const auto& row : v.as_array()) rows.push_back(row_of(row));
  return rows;
}

// Each entry is [antibiotic, code], the same order in which "clean_antibiotic_panel" takes its
// input.
json::value panel_json(const std::vector<r::Antibiotic>& panel) {
  json::array out;
  for (const auto& a : panel) out.push_back(json::array{json::value(a.antibiotic), json::value(a.code)});
  return out;
}

ZIZO_GOLDEN("result_number") { return optional_json(r::result_number(text(input))); }

ZIZO_GOLDEN("range_from_text") { return range_json(r::range_from_text(text(input))); }

ZIZO_GOLDEN("patient_range") {
  return range_json(r::patient_range(text(member(input, "range")), sex_of(member(input, "sex"))));
}

// Null means the label gave no sex at all, which stays distinct from the word "unknown".
ZIZO_GOLDEN("sex_from_label") {
  auto sex = r::sex_from_label(text(input));
  return sex ? sex_json(*sex) : nullptr;
}

ZIZO_GOLDEN("sex_from_text") { return sex_json(r::sex_from_text(optional_text(input))); }

ZIZO_GOLDEN("result_flag") {
  auto flag = r::result_flag(sex_of(member(input, "sex")), row_of(member(input, "row")));
  return flag ? json::value(r::flag_word(*flag)) : nullptr;
}

// Only the note's flag is compared; null stands for no note.
ZIZO_GOLDEN("critical_note") {
  auto note = r::critical_note(sex_of(member(input, "sex")), row_of(member(input, "row")));
  return note ? json::value(r::flag_word(note->flag)) : nullptr;
}

// Pairs of [parameter, flag word] in the order the notes come back, so a change of order fails
// too.
ZIZO_GOLDEN("collect_result_notes") {
  json::array out;
  for (const auto& note : r::collect_result_notes(rows_of(member(input, "rows")), sex_of(member(input, "sex")))) {
    out.push_back(json::array{json::value(note.row.parameter), json::value(r::flag_word(note.flag))});
  }
  return out;
}

ZIZO_GOLDEN("bench_result_text") {
  return json::value(r::bench_result_text(text(member(input, "notes")), rows_of(member(input, "rows")),
                                          sex_of(member(input, "sex")), text(member(input, "acknowledged_by")),
                                          text(member(input, "time"))));
}

// Pending shares the final return with any value the switch does not name.
ZIZO_GOLDEN("visit_status_from_str") {
  switch (r::visit_status_from_str(text(input))) {
    case r::VisitStatus::InProgress:
      return "in_progress";
    case r::VisitStatus::Completed:
      return "completed";
    case r::VisitStatus::Pending:
      break;
  }
  return "pending";
}

ZIZO_GOLDEN("antibiotic_codes") {
  auto panels = r::antibiotic_codes();
  return json::object{{"positive", panel_json(panels.positive)}, {"negative", panel_json(panels.negative)}};
}

// Takes [antibiotic, code] pairs and gives back the same shape, so input and output can be
// compared by eye.
ZIZO_GOLDEN("clean_antibiotic_panel") {
  std::vector<r::Antibiotic> panel;
  for (const auto& e : input.as_array()) panel.push_back({text(e.as_array().at(0)), text(e.as_array().at(1))});
  return panel_json(r::clean_antibiotic_panel(panel));
}

ZIZO_GOLDEN("optional_text") {
  // Two functions share this name: the unqualified one turns the table's value into an optional,
  // and the one in `results` is under test.
  auto trimmed = r::optional_text(optional_text(input));
  return trimmed ? json::value(*trimmed) : nullptr;
}

}  // namespace
}  // namespace zizo::api::golden
