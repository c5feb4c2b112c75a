// Status words and antibiotic panels of the bench.

#include <algorithm>

#include "zizo/api/results/result_words.hpp"
#include "zizo/api/unicode.hpp"

namespace zizo::api::results {

// The match is exact, and any unknown or empty word counts as Pending.
VisitStatus visit_status_from_str(std::string_view text) {
  if (text == "in_progress") return VisitStatus::InProgress;
  if (text == "completed") return VisitStatus::Completed;
  return VisitStatus::Pending;
}

// Codes are unique within each panel, but names are not unique across the two: Gentamycin is CN in
// the positive panel and GN in the negative one. A code therefore has to be read together with its
// panel.
AntibioticPanels antibiotic_codes() {
  return {
      .positive = {{"Rocephin", "R"},
                   {"Ciprofloxacin", "CPX"},
                   {"Azithromycin", "AZ"},
                   {"Levofloxacin", "LEV"},
                   {"Erythromycin", "E"},
                   {"Pefloxacin", "PEF"},
                   {"Gentamycin", "CN"},
                   {"Ampiclox", "APX"},
                   {"Zinnacef", "Z"},
                   {"Amoxacillin", "AM"}},
      .negative = {{"Amoxicillin Clavulanate", "AUG"},
                   {"Cefotaxime", "CTX"},
                   {"Imipenem/Cilastatin", "IMP"},
                   {"Nitrofurantoin", "NF"},
                   {"Cefuroxime", "CXM"},
                   {"Ceftriaxone Sulbactam", "CRO"},
                   {"Ofloxacin", "OFX"},
                   {"Gentamycin", "GN"},
                   {"Nalidixic Acid", "NA"},
                   {"Ampiclox", "ACX"},
                   {"Cefexime", "ZEM"},
                   {"Levofloxacin", "LBC"}},
  };
}

// Trims both fields and upper-cases the code, then drops entries where either is blank. Duplicates
// are judged by the cleaned code, so " cn" after "CN" is dropped and the first name stays. The
// same name may remain under two codes, and the order of the input is kept.
std::vector<Antibiotic> clean_antibiotic_panel(std::span<const Antibiotic> panel) {
  std::vector<Antibiotic> kept;
  for (const auto& entry : panel) {
    std::string_view name = unicode::trim(entry.antibiotic);
    std::string code = unicode::to_upper(unicode::trim(entry.code));
    if (name.empty() || code.empty()) continue;
    bool repeated = std::any_of(kept.begin(), kept.end(), [&](const Antibiotic& k) { return k.code == code; });
    if (repeated) continue;
    kept.push_back({std::string(name), std::move(code)});
  }
  return kept;
}

// Blank text and absent text become the same empty result, so callers need just one test.
std::optional<std::string> optional_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = unicode::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace zizo::api::results
