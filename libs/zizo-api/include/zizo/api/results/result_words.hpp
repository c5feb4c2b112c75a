#pragma once
// How the bench's result texts are read: a value as a number (titres
// included), a reference range as people type it (also per sex), the flag of
// a result row against the table of critical values, and the line recording
// who acknowledged the critical values. The server and the browser interface
// apply the same rules.

#include <boost/describe.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::results {

// One parameter of a released result, as typed.
struct ResultRow {
  std::string parameter;
  std::string result;
  std::string unit;
  std::string range;
  std::string flag;
};
BOOST_DESCRIBE_STRUCT(ResultRow, (), (parameter, result, unit, range, flag))

enum class ResultFlag { N, H, L, HH, LL };
std::string_view flag_word(ResultFlag flag);

struct ReferenceRange {
  enum class Kind {
    Bounds,        // at least one of `low` and `high`
    Words,         // a normal qualitative finding ("Nil", "Not seen")
    Unrecognised,  // also: no range for this patient
  };
  Kind kind = Kind::Unrecognised;
  std::optional<double> low;
  std::optional<double> high;

  friend bool operator==(const ReferenceRange&, const ReferenceRange&) = default;
};

enum class Sex { Male, Female, Unknown };

// A critical row (HH or LL) with its texts unchanged.
struct ResultNote {
  ResultRow row;
  ResultFlag flag = ResultFlag::HH;
};

// Values as typed: "-4.5", " 12 ", titres "1:80" and "1 : 160" (80 and 160).
// Absent for anything else ("+5", ".5", "5.", "1e3", "5 mg").
std::optional<double> result_number(std::string_view text);

// "3.5 - 5.1", "3.5 to 5.1", "< 5", ">=40", "Negative"...
ReferenceRange range_from_text(std::string_view text);

// The range of a patient of this sex: texts such as "Male: 13-17; Female:
// 12-15" give each sex its own; a patient of unknown sex, or of a sex the text
// does not name, has none (unrecognised).
ReferenceRange patient_range(std::string_view range_text, Sex sex);

// "male"/"m" and "female"/"f", trimmed, any case; Unknown is never given.
std::optional<Sex> sex_from_label(std::string_view label);

// The patient's sex from its stored text: first letter "m" or "f".
Sex sex_from_text(std::optional<std::string_view> text);

// The row's flag: a typed flag word, else the table of critical values, else
// the patient's reference range; absent when nothing decides.
std::optional<ResultFlag> result_flag(Sex sex, const ResultRow& row);

// A note only for a critical row (HH or LL).
std::optional<ResultNote> critical_note(Sex sex, const ResultRow& row);

std::vector<ResultNote> collect_result_notes(std::span<const ResultRow> rows, Sex sex);

// The notes to store with a released result: the notes as typed, followed by
// a line that records who acknowledged the critical values and when. Without
// critical values the notes are returned unchanged.
std::string bench_result_text(std::string_view notes, std::span<const ResultRow> rows, Sex sex,
                              std::string_view acknowledged_by, std::string_view time_text);

enum class VisitStatus { Pending, InProgress, Completed };
// Exactly "in_progress" or "completed"; every other text is pending.
VisitStatus visit_status_from_str(std::string_view text);

struct Antibiotic {
  std::string antibiotic;
  std::string code;

  static constexpr std::string_view json_name = "Antibiotic";

  friend bool operator==(const Antibiotic&, const Antibiotic&) = default;
};
BOOST_DESCRIBE_STRUCT(Antibiotic, (), (antibiotic, code))

struct AntibioticPanels {
  std::vector<Antibiotic> positive;
  std::vector<Antibiotic> negative;
};

// The default panels for gram positive and gram negative cultures.
AntibioticPanels antibiotic_codes();

// Names trimmed, codes trimmed and upper-cased; entries without name or code,
// and repeats of an earlier code, dropped.
std::vector<Antibiotic> clean_antibiotic_panel(std::span<const Antibiotic> panel);

// The trimmed text; absent when absent or blank.
std::optional<std::string> optional_text(std::optional<std::string_view> text);

}  // namespace zizo::api::results
