/*
 * Works out the figures and names of a commission report: what a line or visit earns, who referred
 * a patient, how a patient is shown, and the tallies and order of referrers. Stored amounts come
 * before computed ones, and known ids before free text. No state is kept between calls.
 */
#include "zizo/api/desk/tariff/report_rules.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/api/unicode.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace zizo::api::desk::tariff {
namespace {

using rules::Kobo;

// The value is in hundredths of a percent: 750 on a price of 20000 gives 15000000, plus 5000 for
// rounding, over 10000, so 1500. Halves round away from zero, and a result that is not positive or
// does not fit becomes 0.
Kobo percentage_of(Kobo price, std::int64_t value) {
  __int128 product = static_cast<__int128>(price) * value;
  product += product < 0 ? -5000 : 5000;
  __int128 result = product / 10000;
  if (result <= 0 || result > std::numeric_limits<Kobo>::max()) return 0;
  return static_cast<Kobo>(result);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A name part a desk left meaningless: blank, or the words its forms wrote
// for nothing.
std::optional<std::string_view> meaningful(const std::optional<std::string>& part) {
  if (!part) return std::nullopt;
  auto trimmed = unicode::trim(*part);
  if (trimmed.empty() || ascii_equal_ignoring_case(trimmed, "undefined") || ascii_equal_ignoring_case(trimmed, "null"))
    return std::nullopt;
  return trimmed;
}

const std::string* known(const std::optional<std::string>& id, const TidiedNames& names) {
  if (!id) return nullptr;
  auto found = names.find(*id);
  return found == names.end() ? nullptr : &found->second;
}

}  // namespace

// A stored amount wins even when it is zero, and a negative one counts as 0. Only without one do
// type and value decide, and an absent or unknown type earns nothing.
Kobo line_commission(std::optional<Kobo> stored, const std::optional<std::string>& type, std::int64_t value,
                     Kobo price) {
  if (stored) return std::max<Kobo>(0, *stored);
  if (type == "flat" || type == "fixed") return std::max<std::int64_t>(0, value);
  if (type == "percentage") return percentage_of(price, value);
  return 0;
}

// Unlike in line_commission, a stored zero does not stand: the lines are summed instead.
Kobo visit_commission(Kobo stored, std::span<const CommissionLine> lines) {
  if (stored != 0) return stored;
  Kobo sum = 0;
  for (const auto& line : lines) sum = rules::saturating_add(sum, line.commission);
  return sum;
}

// An id missing from its map is passed over, so a facility or free text can still be used.
// Referrers taken from text carry no id.
Referral referral_of(const ReferralNames& names, const TidiedNames& doctors, const TidiedNames& facilities) {
  if (const auto* doctor = known(names.doctor_id, doctors)) return {ReferrerKind::Doctor, names.doctor_id, *doctor};
  if (const auto* facility = known(names.facility_id, facilities))
    return {ReferrerKind::Facility, names.facility_id, *facility};
  if (names.facility_text && !names.facility_text->empty())
    return {ReferrerKind::Facility, std::nullopt, rules::tidy_name(*names.facility_text)};
  if (names.referred_by && !names.referred_by->empty())
    return {ReferrerKind::Doctor, std::nullopt, rules::tidy_name(*names.referred_by)};
  return {ReferrerKind::Doctor, std::nullopt, "-"};
}

// First "Ada", middle "null" and surname "Obi" are joined as "Ada Obi" before tidying.
std::string patient_display_name(const std::optional<std::string>& first, const std::optional<std::string>& middle,
                                 const std::optional<std::string>& surname) {
  std::string joined;
  for (const auto* part : {&first, &middle, &surname}) {
    auto text = meaningful(*part);
    if (!text) continue;
    if (!joined.empty()) joined += ' ';
    joined += *text;
  }
  auto name = rules::tidy_name(joined);
  return name.empty() ? "Patient" : name;
}

std::unordered_map<std::string, ReferrerTally> tally_referrers(std::span<const CommissionEntry> entries,
                                                               std::string_view since) {
  std::unordered_map<std::string, ReferrerTally> tallies;
  for (const auto& entry : entries) {
    if (!entry.referrer_id) continue;
    // An entry from before `since` still makes a tally and can add to what is owed; the date
    // limits only the referral count.
    auto& tally = tallies[*entry.referrer_id];
    // std::string_view compares bytes as unsigned, a prefix first.
    if (std::string_view(entry.registered_at) >= since) ++tally.referrals;
    if (!entry.paid) tally.owed = rules::saturating_add(tally.owed, entry.commission);
  }
  return tallies;
}

void sort_referrers(std::vector<ReferrerRow>& rows) {
  std::vector<std::pair<std::string, ReferrerRow>> keyed;
  keyed.reserve(rows.size());
  // std::move is only a cast here, so the name is lower-cased before the row is moved from.
  for (auto& row : rows) keyed.emplace_back(unicode::to_lower(row.name), std::move(row));
  std::ranges::stable_sort(keyed, {}, [](const auto& pair) -> std::string_view { return pair.first; });
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

}  // namespace zizo::api::desk::tariff
