#pragma once
// PeopleQuery: what the people screens read (the member "people" of a desk
// query): the clinic's staff with the open invitations, the signed-in user's
// own profile, and the clinic's organisation settings. Whatever stands beside
// the tag is ignored.

#include <boost/describe/class.hpp>

#include <string_view>
#include <variant>

namespace zizo::api::desk::people {

namespace people_query {

struct Staff {
  static constexpr std::string_view tag = "staff";
  static constexpr std::string_view json_name = "Staff";
  bool operator==(const Staff&) const = default;
};
BOOST_DESCRIBE_STRUCT(Staff, (), ())

struct Profile {
  static constexpr std::string_view tag = "profile";
  static constexpr std::string_view json_name = "Profile";
  bool operator==(const Profile&) const = default;
};
BOOST_DESCRIBE_STRUCT(Profile, (), ())

struct Organisation {
  static constexpr std::string_view tag = "organisation";
  static constexpr std::string_view json_name = "Organisation";
  bool operator==(const Organisation&) const = default;
};
BOOST_DESCRIBE_STRUCT(Organisation, (), ())

}  // namespace people_query

// The tag "people_query" names the variant by wire name or by its number in
// this list. Refusals call a JSON null "unit value".
struct PeopleQuery : std::variant<people_query::Staff, people_query::Profile, people_query::Organisation> {
  using variant::variant;
  static constexpr std::string_view json_name = "PeopleQuery";
  static constexpr std::string_view json_tag = "people_query";
  static constexpr std::string_view json_null_word = "unit value";
};

}  // namespace zizo::api::desk::people
