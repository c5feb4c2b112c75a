#pragma once
// Registration: the visit a reception desk registers, as the command
// "register" carries it. The reader checks shape and types only; what the
// values must satisfy is the registration's own check on the server.
//
// The family is "register", a C++ keyword, so its namespace is `registration`.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zizo/api/rules/registration_check.hpp"

namespace zizo::api::desk::registration {

using rules::DiscountBasis;
using rules::PaymentIntent;
using rules::Tender;

// The person (patient profile) an existing visit history belongs to.
struct KnownProfile {
  std::int64_t id = 0;
  std::optional<std::string> uuid;
  std::optional<std::string> mrn;

  static constexpr std::string_view json_name = "KnownProfile";
  bool operator==(const KnownProfile&) const = default;
};
BOOST_DESCRIBE_STRUCT(KnownProfile, (), (id, uuid, mrn))

// A discount or waiver asked for at the desk.
struct DiscountAsk {
  DiscountBasis basis = DiscountBasis::Flat;
  std::optional<std::int64_t> value;  // hundredths of a percent, or kobo
  std::optional<std::string> reason_code;
  std::string note;
  std::optional<std::string> approver_id;  // a staff member's profile id

  static constexpr std::string_view json_name = "DiscountAsk";
  bool operator==(const DiscountAsk&) const = default;
};
BOOST_DESCRIBE_STRUCT(DiscountAsk, (), (basis, value, reason_code, note, approver_id))

struct Registration {
  std::string first_name;
  std::string middle_name;
  std::string surname;
  std::string age;  // as typed: it stays text
  std::string sex;
  std::string phone;
  std::string email;
  std::string address;
  std::optional<KnownProfile> profile;  // none for a new person
  std::optional<std::string> doctor_id;
  std::optional<std::string> facility_id;
  std::string referred_by;
  std::string referring_facility;
  std::vector<std::string> tests;  // catalogue ids; a package comes with its investigations
  std::optional<DiscountAsk> discount;
  PaymentIntent intent = PaymentIntent::Full;
  std::vector<Tender> tenders;                  // kobo
  std::optional<std::string> wallet_id;         // the wallet a tender paid by wallet draws on
  std::optional<std::string> linked_wallet_id;  // the visit's wallet when no tender draws on one
  bool consent_service = false;
  bool consent_marketing = false;

  static constexpr std::string_view json_name = "Registration";
  bool operator==(const Registration&) const = default;
};
BOOST_DESCRIBE_STRUCT(Registration, (),
                      (first_name, middle_name, surname, age, sex, phone, email, address, profile, doctor_id,
                       facility_id, referred_by, referring_facility, tests, discount, intent, tenders, wallet_id,
                       linked_wallet_id, consent_service, consent_marketing))

// The members the shared registration check reads.
rules::Registration check_input(const Registration& registration);

// Whether a tender draws on a wallet (a credit visit takes no tender): then
// the wallet pays the whole net.
bool paid_by_wallet(const Registration& registration);

}  // namespace zizo::api::desk::registration
