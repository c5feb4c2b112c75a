#pragma once
// The arithmetic and naming of the referral commission report: what one test
// of a referred visit earns, whom the visit is credited to, how its patient is
// named, and what each referrer is owed. Pure: the server's report feeds them
// the rows it read.

#include "zizo/api/desk/tariff/tariff_answer.hpp"
#include "zizo/api/rules/money.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zizo::api::desk::tariff {

// The commission of one visit test. A stored commission wins (below 0 is 0).
// Otherwise "flat" or "fixed" pays `value` (below 0 is 0); "percentage" pays
// price × value / 10000 rounded half away from zero in 128 bits, 0 when that
// is not positive or not a 64-bit number; any other rule pays nothing. This
// is the report's own rule: it rounds, where the billing rule truncates.
rules::Kobo line_commission(std::optional<rules::Kobo> stored, const std::optional<std::string>& type,
                            std::int64_t value, rules::Kobo price);

// The visit's commission: its stored one unless that is 0, then the sum of
// its lines' (0 without lines).
rules::Kobo visit_commission(rules::Kobo stored, std::span<const CommissionLine> lines);

// The texts of a visit row that name its referrer.
struct ReferralNames {
  std::optional<std::string> doctor_id;
  std::optional<std::string> facility_id;
  std::optional<std::string> facility_text;  // a facility as typed
  std::optional<std::string> referred_by;    // a doctor as typed
};

using TidiedNames = std::unordered_map<std::string, std::string>;  // id -> tidied name

struct Referral {
  ReferrerKind kind = ReferrerKind::Doctor;
  std::optional<std::string> id;
  std::string name;
};

// A known doctor, else a known facility, else the typed facility, else the
// typed doctor, else an unnamed doctor "-".
Referral referral_of(const ReferralNames& names, const TidiedNames& doctors, const TidiedNames& facilities);

// The first, middle and surname that mean something ("undefined", "null" and
// blanks do not), joined and tidied; "Patient" when none does.
std::string patient_display_name(const std::optional<std::string>& first, const std::optional<std::string>& middle,
                                 const std::optional<std::string>& surname);

// What the report says of one referrer.
struct ReferrerTally {
  std::int64_t referrals = 0;  // entries registered at or after `since`
  rules::Kobo owed = 0;        // unpaid commission over all time, saturating
};

// The tally of every referrer id the entries name, in one pass. `since` is
// compared with each entry's registration text byte by byte, never parsed.
std::unordered_map<std::string, ReferrerTally> tally_referrers(std::span<const CommissionEntry> entries,
                                                               std::string_view since);

// Doctors and facilities together by their lower-cased names (full Unicode
// lower case, compared byte by byte), equal names keeping their order.
void sort_referrers(std::vector<ReferrerRow>& rows);

}  // namespace zizo::api::desk::tariff
