// Flags of result rows and the acknowledgement of critical values.

#include <fmt/format.h>

#include "zizo/api/results/result_words.hpp"
#include "zizo/api/unicode.hpp"

namespace zizo::api::results {

namespace {

// Names are stored in lower case because critical_limits compares them with a lower-cased
// parameter. An empty low means the entry has no LL side, as for creatinine, which can only come
// out as HH.
struct CriticalLimits {
  std::string_view name;
  std::optional<double> low;  // LL at or below
  double high;                // HH at or above
};

// Limits compare with the value as typed; no unit is read.
constexpr CriticalLimits kCriticalValues[] = {
    {"potassium", 2.8, 6.2},
    {"sodium", 120, 160},
    {"glucose", 2.5, 25},
    {"calcium", 1.6, 3.5},
    {"haemoglobin", 7, 20},
    {"hemoglobin", 7, 20},
    {"platelets", 50, 1000},
    {"platelet count", 50, 1000},
    {"white blood cells", 2, 30},
    {"wbc", 2, 30},
    {"creatinine", std::nullopt, 500},
};

// Compares without regard to case or outer white space. An exact name is looked for in the whole
// table before a partial one gets a chance. The returned pointer goes into the constant table, so
// it stays valid; null means the parameter has no critical limits.
const CriticalLimits* critical_limits(std::string_view parameter) {
  std::string name = unicode::to_lower(unicode::trim(parameter));
  for (const auto& entry : kCriticalValues) {
    if (name == entry.name) return &entry;
  }
  // A longer label matches when it contains a known name, so "Serum Potassium" finds "potassium".
  // Table order decides when several names fit.
  for (const auto& entry : kCriticalValues) {
    if (name.find(entry.name) != std::string::npos) return &entry;
  }
  return nullptr;
}

}  // namespace

// The return after the switch answers for a value outside the listed enumerators.
std::string_view flag_word(ResultFlag flag) {
  switch (flag) {
    case ResultFlag::N:
      return "N";
    case ResultFlag::H:
      return "H";
    case ResultFlag::L:
      return "L";
    case ResultFlag::HH:
      return "HH";
    case ResultFlag::LL:
      return "LL";
  }
  return "N";
}

// A recognised flag on the row is returned before the value is looked at; any other flag text
// falls through to the calculation. Critical limits come before the reference range: with a range
// of 3.5-5.1, potassium 6.5 is HH, 5.5 is H and 4 is N. No result means that the flag could not be
// worked out, which is different from N.
std::optional<ResultFlag> result_flag(Sex sex, const ResultRow& row) {
  if (row.flag == "HH") return ResultFlag::HH;
  if (row.flag == "LL") return ResultFlag::LL;
  if (row.flag == "H") return ResultFlag::H;
  if (row.flag == "L") return ResultFlag::L;
  if (row.flag == "N") return ResultFlag::N;

  auto value = result_number(row.result);
  if (!value) return std::nullopt;
  if (const auto* limits = critical_limits(row.parameter)) {
    if (limits->low && *value <= *limits->low) return ResultFlag::LL;
    if (*value >= limits->high) return ResultFlag::HH;
  }
  ReferenceRange range = patient_range(row.range, sex);
  if (range.kind != ReferenceRange::Kind::Bounds) return std::nullopt;
  // Both comparisons are strict, so a value equal to a bound is still N, whereas a value equal to
  // a critical limit already counts as critical.
  if (range.low && *value < *range.low) return ResultFlag::L;
  if (range.high && *value > *range.high) return ResultFlag::H;
  return ResultFlag::N;
}

// An empty flag differs from both HH and LL, so the test also covers rows without a flag and the
// dereference below always has a value.
std::optional<ResultNote> critical_note(Sex sex, const ResultRow& row) {
  auto flag = result_flag(sex, row);
  if (flag != ResultFlag::HH && flag != ResultFlag::LL) return std::nullopt;
  return ResultNote{row, *flag};
}

std::vector<ResultNote> collect_result_notes(std::span<const ResultRow> rows, Sex sex) {
  std::vector<ResultNote> notes;
  for (const auto& row : rows) {
    if (auto note = critical_note(sex, row)) notes.push_back(std::move(*note));
  }
  return notes;
}

// Without a critical row the notes come back exactly as given. Otherwise they are trimmed and one
// line follows them, such as "[Critical value acknowledged by A at 10:15: Potassium 6.5 mmol/L
// (HH)]", with several rows parted by "; ".
std::string bench_result_text(std::string_view notes, std::span<const ResultRow> rows, Sex sex,
                              std::string_view acknowledged_by, std::string_view time_text) {
  auto critical = collect_result_notes(rows, sex);
  if (critical.empty()) return std::string(notes);

  std::string listed;
  for (const auto& note : critical) {
    if (!listed.empty()) listed += "; ";
    listed += note.row.parameter;
    listed += ' ';
    listed += note.row.result;
    if (!note.row.unit.empty()) {
      listed += ' ';
      listed += note.row.unit;
    }
    listed += fmt::format(" ({})", flag_word(note.flag));
  }
  std::string line = fmt::format("[Critical value acknowledged by {} at {}: {}]", acknowledged_by, time_text, listed);
  std::string_view typed = unicode::trim(notes);
  if (typed.empty()) return line;
  return fmt::format("{}\n{}", typed, line);
}

}  // namespace zizo::api::results
