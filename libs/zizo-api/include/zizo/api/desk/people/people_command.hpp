#pragma once
// PeopleCommand: what the people screens change (the member "people" of a
// desk command): invitations, staff roles and membership, the caller's own
// names, signature and password, and the clinic's organisation settings. The
// reader only decodes: texts are taken unchanged (identifiers stay text until
// a handler parses them), members a record does not know are skipped, and a
// JSON null is called "unit value" in refusals.

#include "zizo/api/desk/people/org_save.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::people {

// A new signature image.
struct SignatureUpload {
  static constexpr std::string_view json_name = "SignatureUpload";
  std::string data_url;  // unbounded here: the store checks "data:image/" and the size
  bool operator==(const SignatureUpload&) const = default;
};
BOOST_DESCRIBE_STRUCT(SignatureUpload, (), (data_url))

namespace people_command {

struct InviteStaff {
  static constexpr std::string_view tag = "invite_staff";
  static constexpr std::string_view json_name = "InviteStaff";
  std::string email;
  std::string role;
  std::string origin;  // the inviting desk's web origin; the link is built from it
  bool operator==(const InviteStaff&) const = default;
};
BOOST_DESCRIBE_STRUCT(InviteStaff, (), (email, role, origin))

struct RevokeInvite {
  static constexpr std::string_view tag = "revoke_invite";
  static constexpr std::string_view json_name = "RevokeInvite";
  std::string id;  // the open invitation
  bool operator==(const RevokeInvite&) const = default;
};
BOOST_DESCRIBE_STRUCT(RevokeInvite, (), (id))

struct SetRole {
  static constexpr std::string_view tag = "set_role";
  static constexpr std::string_view json_name = "SetRole";
  std::string staff_id;
  std::string role;
  std::optional<std::string> role_label;     // empty text is a label, not none
  std::optional<std::string> previous_role;  // the role held before the change
  std::optional<std::string> reverses_id;    // the audit entry this change undoes
  bool operator==(const SetRole&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetRole, (), (staff_id, role, role_label, previous_role, reverses_id))

struct RemoveStaff {
  static constexpr std::string_view tag = "remove_staff";
  static constexpr std::string_view json_name = "RemoveStaff";
  std::string staff_id;
  bool operator==(const RemoveStaff&) const = default;
};
BOOST_DESCRIBE_STRUCT(RemoveStaff, (), (staff_id))

// All four names are required; any may be empty.
struct SaveProfile {
  static constexpr std::string_view tag = "save_profile";
  static constexpr std::string_view json_name = "SaveProfile";
  std::string title;
  std::string first_name;
  std::string last_name;
  std::string surname;
  std::optional<SignatureUpload> signature;  // absent or null: keep the one there is
  bool operator==(const SaveProfile&) const = default;
};
BOOST_DESCRIBE_STRUCT(SaveProfile, (), (title, first_name, last_name, surname, signature))

struct ChangePassword {
  static constexpr std::string_view tag = "change_password";
  static constexpr std::string_view json_name = "ChangePassword";
  std::string current;
  std::string new_;  // "new" on the wire
  bool operator==(const ChangePassword&) const = default;
};
BOOST_DESCRIBE_STRUCT(ChangePassword, (), (current, new_))

struct SaveOrganisation {
  static constexpr std::string_view tag = "save_organisation";
  static constexpr std::string_view json_name = "SaveOrganisation";
  OrgSave org;
  bool operator==(const SaveOrganisation&) const = default;
};
BOOST_DESCRIBE_STRUCT(SaveOrganisation, (), (org))

}  // namespace people_command

// The tag "people_command" names the variant by wire name or by its number in
// this list.
struct PeopleCommand : std::variant<people_command::InviteStaff, people_command::RevokeInvite, people_command::SetRole,
                                    people_command::RemoveStaff, people_command::SaveProfile,
                                    people_command::ChangePassword, people_command::SaveOrganisation> {
  using variant::variant;
  static constexpr std::string_view json_name = "PeopleCommand";
  static constexpr std::string_view json_tag = "people_command";
  static constexpr std::string_view json_null_word = "unit value";
};

}  // namespace zizo::api::desk::people
