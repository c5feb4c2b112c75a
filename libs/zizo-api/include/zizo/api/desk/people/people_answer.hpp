#pragma once
// PeopleAnswer: the clinic's staff and open invitations, the signed-in user's
// own profile, and the clinic's settings as the settings screen edits them.

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/rules/payment_settings.hpp"

namespace zizo::api::desk::people {

struct ProfileDetail {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> surname;
  std::optional<std::string> full_name;
  std::optional<std::string> role;
  std::optional<std::string> email;  // the account's address, else the profile's
  std::optional<std::string> signature_url;
  std::optional<std::string> org_name;
};
BOOST_DESCRIBE_STRUCT(ProfileDetail, (),
                      (id, title, first_name, last_name, surname, full_name, role, email, signature_url, org_name))

// A member of staff as the people screen lists them; the performance report
// has a record of its own (desk::insight::StaffMember).
struct StaffMember {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> email;
  std::string role;  // reception, lab, radiology, admin or lab_tech
  std::optional<std::string> role_label;
  std::optional<std::string> signature_url;
  std::optional<std::string> created_at;  // millisecond form
  std::optional<std::string> title;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::optional<std::string> last_name;
};
BOOST_DESCRIBE_STRUCT(StaffMember, (),
                      (id, full_name, email, role, role_label, signature_url, created_at, title, first_name, surname,
                       last_name))

struct Invite {
  std::string id;
  std::string email;
  std::string role;
  std::string token;
  std::optional<std::string> expires_at;  // millisecond form
};
BOOST_DESCRIBE_STRUCT(Invite, (), (id, email, role, token, expires_at))

struct StaffList {
  std::vector<StaffMember> staff;  // newest first
  std::vector<Invite> invites;     // not yet accepted, newest first
};
BOOST_DESCRIBE_STRUCT(StaffList, (), (staff, invites))

// Unset texts are empty, except the letterhead's HTML, which is none.
struct OrgSettings {
  std::string id;
  std::string slug;
  std::string name;
  std::string letterhead_line2;
  std::string email;
  std::string phone;
  std::string address;
  std::optional<std::string> letterhead_html;
  std::string slip_prefix;
  std::string mrn_prefix;
  rules::PaymentForm payments;
};
BOOST_DESCRIBE_STRUCT(OrgSettings, (),
                      (id, slug, name, letterhead_line2, email, phone, address, letterhead_html, slip_prefix,
                       mrn_prefix, payments))

namespace people_answer {

struct Staff {
  static constexpr std::string_view tag = "staff";
  StaffList list;
};
BOOST_DESCRIBE_STRUCT(Staff, (), (list))

struct Profile {
  static constexpr std::string_view tag = "profile";
  ProfileDetail profile;
};
BOOST_DESCRIBE_STRUCT(Profile, (), (profile))

struct Organisation {
  static constexpr std::string_view tag = "organisation";
  OrgSettings org;
};
BOOST_DESCRIBE_STRUCT(Organisation, (), (org))

}  // namespace people_answer

struct PeopleAnswer : std::variant<people_answer::Staff, people_answer::Profile, people_answer::Organisation> {
  using variant::variant;
  static constexpr std::string_view json_tag = "people_answer";
};

}  // namespace zizo::api::desk::people
