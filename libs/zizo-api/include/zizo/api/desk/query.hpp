#pragma once
// Query: the body of POST /api/v1/query. The member "query" names the variant,
// wherever it stands; a variant with fields requires them all and refuses
// members it does not know, one without fields ignores whatever stands beside
// its tag. The family variants come from the family list (families.hpp).

#include "zizo/api/desk/families.hpp"
#include "zizo/api/json/error.hpp"

#include <boost/describe/class.hpp>
#include <boost/mp11/algorithm.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk {

namespace query {

struct Me {
  static constexpr std::string_view tag = "me";
  static constexpr std::string_view json_name = "Me";
  bool operator==(const Me&) const = default;
};
BOOST_DESCRIBE_STRUCT(Me, (), ())

struct Queue {
  static constexpr std::string_view tag = "queue";
  static constexpr std::string_view json_name = "Queue";
  std::string since;  // RFC 3339, checked by the read
  bool operator==(const Queue&) const = default;
};
BOOST_DESCRIBE_STRUCT(Queue, (), (since))

struct RegistrationSetup {
  static constexpr std::string_view tag = "registration_setup";
  static constexpr std::string_view json_name = "RegistrationSetup";
  bool operator==(const RegistrationSetup&) const = default;
};
BOOST_DESCRIBE_STRUCT(RegistrationSetup, (), ())

struct FindProfiles {
  static constexpr std::string_view tag = "find_profiles";
  static constexpr std::string_view json_name = "FindProfiles";
  std::string text;
  bool operator==(const FindProfiles&) const = default;
};
BOOST_DESCRIBE_STRUCT(FindProfiles, (), (text))

struct SameProfile {
  static constexpr std::string_view tag = "same_profile";
  static constexpr std::string_view json_name = "SameProfile";
  std::string phone;
  std::string first_name;
  std::string surname;
  bool operator==(const SameProfile&) const = default;
};
BOOST_DESCRIBE_STRUCT(SameProfile, (), (phone, first_name, surname))

struct Help {
  static constexpr std::string_view tag = "help";
  static constexpr std::string_view json_name = "Help";
  bool operator==(const Help&) const = default;
};
BOOST_DESCRIBE_STRUCT(Help, (), ())

using Variants = boost::mp11::mp_append<std::variant<Me, Queue, RegistrationSetup, FindProfiles, SameProfile>,
                                        boost::mp11::mp_transform<FamilyQuery, Families>, std::variant<Help>>;

}  // namespace query

struct Query : query::Variants {
  using variant::variant;
  static constexpr std::string_view json_name = "Query";
  static constexpr std::string_view json_tag = "query";
  static constexpr bool json_deny_unknown = true;
};

// Reads a request body. Faults of the JSON text and of the envelope end in
// " at line L column C"; faults inside a variant's members carry no position.
std::expected<Query, json::Error> read_query(std::string_view body);

// The query as the desk sent it, in compact JSON, for the support read audit:
// the same tags and keys, an absent optional written as null.
std::string query_json(const Query& query);

// The variant's wire name ("queue", "wallet").
std::string_view query_tag(const Query& query);

}  // namespace zizo::api::desk
