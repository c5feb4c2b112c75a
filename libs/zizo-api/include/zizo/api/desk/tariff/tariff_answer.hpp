/*
 * Carries what the tariff screens read back from the server, one alternative for each TariffQuery
 * variant. Row records are gathered into a data record per screen, and each data record is wrapped
 * in a struct whose `tag` tells the alternatives apart under `json_tag`. The describe macros list
 * the members for reflection, so a member added to a struct but not to its macro is invisible to
 * code that walks the description. PriceRow also travels the other way, inside the command that
 * saves a test.
 */
#pragma once
// TariffAnswer: referrers, referral commissions, the clinic's own tests and its
// price list. Plan values are the stored values times 100.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/api/rules/catalogue.hpp"
#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::tariff {

// Reflection exposes the enumerators by the names given to the macro, so a new kind has to be
// added in both places.
enum class ReferrerKind { Doctor, Facility };
BOOST_DESCRIBE_ENUM(ReferrerKind, Doctor, Facility)

struct ReferrerRow {
  std::string id;
  ReferrerKind kind = ReferrerKind::Doctor;
  std::string name;
  std::optional<std::string> facility_id;  // a doctor's facility
  std::optional<std::string> facility_name;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  bool is_active = false;
  // Counted from the query's `since`, whereas `owed` covers all time; a referrer can show 0
  // referrals here and still be owed money.
  std::int64_t referrals = 0;
  rules::Kobo owed = 0;
};
BOOST_DESCRIBE_STRUCT(ReferrerRow, (),
                      (id, kind, name, facility_id, facility_name, phone, email, address, is_active, referrals, owed))

struct ReferrersData {
  std::vector<ReferrerRow> rows;
  std::string clinic_name;
};
BOOST_DESCRIBE_STRUCT(ReferrersData, (), (rows, clinic_name))

struct CommissionLine {
  std::string test_id;
  std::string test_name;
  rules::Kobo price = 0;
  rules::Kobo commission = 0;
};
BOOST_DESCRIBE_STRUCT(CommissionLine, (), (test_id, test_name, price, commission))

// One referred visit of the commission statement.
struct CommissionEntry {
  std::int64_t patient_id = 0;  // the visit
  std::string patient_name;
  std::string slip_number;
  std::string registered_at;
  std::string referrer_name;
  ReferrerKind referrer_type = ReferrerKind::Doctor;
  std::optional<std::string> referrer_id;
  std::vector<CommissionLine> tests;
  rules::Kobo total = 0;
  rules::Kobo commission = 0;
  // The type does not tie this to `paid_at` or `paid_notes`, so a reader has to cope with either
  // being absent.
  bool paid = false;  // paid out
  std::optional<std::string> paid_at;
  std::optional<std::string> paid_notes;
};
BOOST_DESCRIBE_STRUCT(CommissionEntry, (),
                      (patient_id, patient_name, slip_number, registered_at, referrer_name, referrer_type, referrer_id,
                       tests, total, commission, paid, paid_at, paid_notes))

struct CommissionsData {
  std::vector<CommissionEntry> entries;
  std::string now;  // as the read renders it
  visit::ResultClinic clinic;
  std::optional<std::string> me_name;
  std::string me_id;
};
BOOST_DESCRIBE_STRUCT(CommissionsData, (), (entries, now, clinic, me_name, me_id))

// A price-list entry as the tariff shows it; the registration setup prices
// with billing::PriceRow.
struct PriceRow {
  std::string test_id;
  std::string test_name;
  rules::Kobo price = 0;
  std::string commission_type;
  // Hundredths, read according to `commission_type`: 1250 is 12.5 per cent for a percentage, or
  // 1250 kobo for a fixed amount.
  std::int64_t commission_value = 0;
  rules::Kobo average_cost = 0;
  std::string staff_bonus_type;
  std::int64_t staff_bonus_value = 0;

  static constexpr std::string_view json_name = "PriceRow";
  // SaveTest holds a PriceRow and defaults its own comparison, which would be deleted without this
  // one.
  bool operator==(const PriceRow&) const = default;
};
BOOST_DESCRIBE_STRUCT(PriceRow, (),
                      (test_id, test_name, price, commission_type, commission_value, average_cost, staff_bonus_type,
                       staff_bonus_value))

struct CatalogueData {
  std::vector<rules::TestRow> custom;  // the clinic's own tests
  std::vector<PriceRow> prices;
};
BOOST_DESCRIBE_STRUCT(CatalogueData, (), (custom, prices))

namespace tariff_answer {

struct Referrers {
  static constexpr std::string_view tag = "referrers";
  ReferrersData data;
};
BOOST_DESCRIBE_STRUCT(Referrers, (), (data))

// Whether the referrer with the asked phone consented.
struct Consent {
  // Shorter than the query's own tag, "referrer_consent"; the two are not interchangeable.
  static constexpr std::string_view tag = "consent";
  bool granted = false;
};
BOOST_DESCRIBE_STRUCT(Consent, (), (granted))

struct Commissions {
  static constexpr std::string_view tag = "commissions";
  CommissionsData data;
};
BOOST_DESCRIBE_STRUCT(Commissions, (), (data))

struct Catalogue {
  static constexpr std::string_view tag = "catalogue";
  CatalogueData data;
};
BOOST_DESCRIBE_STRUCT(Catalogue, (), (data))

}  // namespace tariff_answer

// A default-constructed answer holds the first alternative, an empty Referrers, so it looks the
// same as a clinic without referrers.
struct TariffAnswer : std::variant<tariff_answer::Referrers, tariff_answer::Consent, tariff_answer::Commissions,
                                   tariff_answer::Catalogue> {
  using variant::variant;
  static constexpr std::string_view json_tag = "tariff_answer";
};

}  // namespace zizo::api::desk::tariff
