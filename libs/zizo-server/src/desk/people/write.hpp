#pragma once
// The people commands' steps, one file each, reached from the people command
// frame (command.cpp); each finds the acting member with ctx.actor() and works
// on the request's transaction under the caller's role; the few statements on
// accounts and other members' profiles run as service_role between the
// frame's switches.

#include "zizo/server/desk/context.hpp"
#include "zizo/server/desk/refusal.hpp"

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/people/org_save.hpp"
#include "zizo/api/desk/people/people_command.hpp"
#include "zizo/api/desk/people/people_reply.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/rules/payment_settings.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/checked_password.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::desk::people {

using api::desk::people::PeopleReply;
namespace people_command = api::desk::people::people_command;

// Administrators only. invite_staff leaves its mail in ctx.after_commit, so it
// goes once the invitation is committed.
std::expected<PeopleReply, ApiError> invite_staff(Context& ctx, const people_command::InviteStaff& request);
std::expected<PeopleReply, ApiError> revoke_invite(Context& ctx, const people_command::RevokeInvite& request);
std::expected<PeopleReply, ApiError> set_role(Context& ctx, const people_command::SetRole& request);
std::expected<PeopleReply, ApiError> remove_staff(Context& ctx, const people_command::RemoveStaff& request);

// A member of the caller's clinic: their role and full name. PeopleGone when
// the id is no UUID, NotAllowed when no profile of the clinic has it.
struct StaffMember {
  std::string role;
  std::optional<std::string> full_name;
};
std::expected<StaffMember, ApiError> staff_member(db::Tx& tx, const Actor& actor, std::string_view staff_id);

// The caller's own account.
std::expected<PeopleReply, ApiError> save_profile(Context& ctx, const people_command::SaveProfile& request);
// A password change in two halves, so that bcrypt holds no connection.
// check_password_change runs before the command's transaction: in a short
// transaction of its own, the support gate and the acting member as the
// command's road checks them, then the stored hash; once that has ended,
// `current` checked against the hash and `new` hashed; where the cloud keeps
// the accounts, the change is then made there (Unreachable while it cannot be
// reached).
// change_password, in the command's transaction, stores the new hash unless
// the stored one changed since it was checked ("The current password is not
// right." then), ends the caller's other sessions and makes every desk forget
// them, as a password change through the authentication service does;
// `own_session` (the token's session, when it names one) stays open.
std::expected<CheckedPassword, ApiError> check_password_change(const AppState& state, const Caller& caller,
                                                               const api::desk::Command& command,
                                                               const people_command::ChangePassword& request);
std::expected<PeopleReply, ApiError> change_password(Context& ctx, const CheckedPassword& password,
                                                     const std::optional<std::string>& own_session);

// Administrators only.
std::expected<PeopleReply, ApiError> save_organisation(Context& ctx, const api::desk::people::OrgSave& org);

// A signature image as the desk sends it: "data:" + a PNG or JPEG media type
// (image/jpg read as image/jpeg) + "," + strict standard base64 of at most
// 524288 bytes. Only the header decides the type; the bytes are not looked at.
struct SignatureImage {
  std::string media_type;  // "image/png" or "image/jpeg"
  std::string bytes;
};
// The reason a desk is shown when the image is refused.
std::expected<SignatureImage, std::string> decode_signature_image(std::string_view data_url);
// "data:{media type};base64,{bytes}".
std::string signature_data_url(const SignatureImage& image);

// The sixteen settings an organisation save compares, from the texts given
// and the payment rules, copied as they are.
struct OrgTexts {
  std::string_view name;
  std::string_view letterhead_line2;
  std::string_view email;
  std::string_view phone;
  std::string_view address;
  std::string_view slip_prefix;
  std::string_view mrn_prefix;
};
api::json::Object organisation_settings_json(const OrgTexts& texts, const api::rules::PaymentForm& payments);

}  // namespace zizo::server::desk::people
