#pragma once
// TariffQuery: what the referrer, commission and catalogue screens read (the
// member "tariff" of a desk query). Texts are kept as sent: `since` is only
// ever compared as text, and `from` and `to` are read by the database.
// Members a variant does not know are skipped.

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::tariff {

namespace tariff_query {

// The referring doctors and facilities, their referrals since a moment and
// what they are owed over all time.
struct Referrers {
  static constexpr std::string_view tag = "referrers";
  static constexpr std::string_view json_name = "Referrers";
  std::string since;  // a UTC millisecond time text, compared byte by byte
  bool operator==(const Referrers&) const = default;
};
BOOST_DESCRIBE_STRUCT(Referrers, (), (since))

// Whether the latest referrer consent recorded for a phone number is a grant.
struct ReferrerConsent {
  static constexpr std::string_view tag = "referrer_consent";
  static constexpr std::string_view json_name = "ReferrerConsent";
  std::string phone;
  bool operator==(const ReferrerConsent&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReferrerConsent, (), (phone))

// The referred visits registered within the bounds, both inclusive; an absent
// bound leaves that end open.
struct Commissions {
  static constexpr std::string_view tag = "commissions";
  static constexpr std::string_view json_name = "Commissions";
  std::optional<std::string> from;
  std::optional<std::string> to;
  bool operator==(const Commissions&) const = default;
};
BOOST_DESCRIBE_STRUCT(Commissions, (), (from, to))

// The clinic's own tests and its price list.
struct Catalogue {
  static constexpr std::string_view tag = "catalogue";
  static constexpr std::string_view json_name = "Catalogue";
  bool operator==(const Catalogue&) const = default;
};
BOOST_DESCRIBE_STRUCT(Catalogue, (), ())

}  // namespace tariff_query

// The tag "tariff_query" names the variant by wire name or by its number in
// this list.
struct TariffQuery : std::variant<tariff_query::Referrers, tariff_query::ReferrerConsent, tariff_query::Commissions,
                                  tariff_query::Catalogue> {
  using variant::variant;
  static constexpr std::string_view json_name = "TariffQuery";
  static constexpr std::string_view json_tag = "tariff_query";
};

}  // namespace zizo::api::desk::tariff
