/*
 * Carries the outcome of a staff, profile or organisation change as one alternative of a variant.
 * The describe lines expose the members of these structs to compile-time reflection, and json_tag
 * is the key that holds the chosen alternative's tag. A member left out of its describe line still
 * compiles but is invisible to code that walks the description.
 */
#pragma once
// PeopleReply: what a people or organisation command answers.

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::people {

namespace people_reply {

struct Done {
  static constexpr std::string_view tag = "done";
};
BOOST_DESCRIBE_STRUCT(Done, (), ())

struct Invited {
  static constexpr std::string_view tag = "invited";
  std::string link;
  // Stands beside link, not in place of it: a reply with an error text still hands over the link.
  std::optional<std::string> email_error;
};
BOOST_DESCRIBE_STRUCT(Invited, (), (link, email_error))

struct RoleSet {
  static constexpr std::string_view tag = "role_set";
  std::string audit_id;
};
BOOST_DESCRIBE_STRUCT(RoleSet, (), (audit_id))

struct ProfileSaved {
  static constexpr std::string_view tag = "profile_saved";
  std::optional<std::string> signature_url;
  std::optional<std::string> signature_error;
};
BOOST_DESCRIBE_STRUCT(ProfileSaved, (), (signature_url, signature_error))

struct OrganisationSaved {
  static constexpr std::string_view tag = "organisation_saved";
  std::optional<std::string> audit_error;
};
BOOST_DESCRIBE_STRUCT(OrganisationSaved, (), (audit_error))

}  // namespace people_reply

struct PeopleReply : std::variant<people_reply::Done, people_reply::Invited, people_reply::RoleSet,
                                  people_reply::ProfileSaved, people_reply::OrganisationSaved> {
  using variant::variant;
  static constexpr std::string_view json_tag = "people_reply";
};

}  // namespace zizo::api::desk::people
