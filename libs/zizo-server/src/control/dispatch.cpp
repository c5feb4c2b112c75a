#include "dispatch.hpp"

#include "clinics/actions.hpp"
#include "costs.hpp"
#include "help/help.hpp"
#include "own_account.hpp"
#include "pcs.hpp"
#include "platform.hpp"
#include "staff/audit_view.hpp"
#include "staff/team.hpp"
#include "support/support.hpp"
#include "zizo/platform/log.hpp"

#include <type_traits>
#include <variant>

namespace zizo::server::control {
namespace {

namespace call = api::control::call;

// False for every call, but only once instantiated: the assertion names the
// call that lacks its action.
template <class Call>
inline constexpr bool kNoAction = false;

std::expected<Reply, ApiError> run(Context& ctx, const call::Me&) {
  const ControlCaller& caller = ctx.caller;
  return reply::Me{
      StaffMe{caller.staff_id, caller.email, caller.name, std::string(api::control::role_word(caller.role))}};
}

std::expected<Reply, ApiError> run(Context& ctx, const call::Staff&) { return staff::list_staff(ctx); }
std::expected<Reply, ApiError> run(Context& ctx, const call::AddStaff&) { return staff::add_staff(ctx); }
std::expected<Reply, ApiError> run(Context& ctx, const call::SetStaffRole& c) { return staff::set_staff_role(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::SetStaffActive& c) {
  return staff::set_staff_active(ctx, c);
}
std::expected<Reply, ApiError> run(Context& ctx, const call::ResetAuthenticator& c) {
  return staff::reset_authenticator(ctx, c);
}
std::expected<Reply, ApiError> run(Context& ctx, const call::SignOutEverywhere& c) {
  return staff::sign_out_everywhere(ctx, c);
}

std::expected<Reply, ApiError> run(Context& ctx, const call::SaveReply& c) { return support::save_reply(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::RetireReply& c) { return support::retire_reply(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::Reports& c) { return support::reports(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::ReplyReport& c) { return support::reply_report(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::CloseReport& c) { return support::close_report(ctx, c); }

std::expected<Reply, ApiError> run(Context& ctx, const call::AskHelp& c) { return help::ask_help(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::HelpSessions& c) { return help::help_sessions(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::OpenHelp& c) { return help::open_help(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::EndHelp& c) { return help::end_help(ctx, c); }

std::expected<Reply, ApiError> run(Context& ctx, const call::SignOut&) { return sign_out(ctx); }

std::expected<Reply, ApiError> run(Context& ctx, const call::SetMyPassword&) {
  if (!ctx.prepared.new_password) {
    log::warn("zizo_server::control", "control: set_my_password reached its transaction unprepared");
    return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
  }
  return set_my_password(ctx, *ctx.prepared.new_password);
}

std::expected<Reply, ApiError> run(Context& ctx, const call::Pcs& form) { return pcs::list_pcs(ctx, form); }
std::expected<Reply, ApiError> run(Context& ctx, const call::RevokePc& form) { return pcs::revoke_pc(ctx, form); }
std::expected<Reply, ApiError> run(Context& ctx, const call::Releases& form) { return pcs::releases(ctx, form); }
std::expected<Reply, ApiError> run(Context& ctx, const call::SetReleasePolicy& form) {
  return pcs::set_release_policy(ctx, form);
}
std::expected<Reply, ApiError> run(Context& ctx, const call::SetTester& form) { return pcs::set_tester(ctx, form); }
std::expected<Reply, ApiError> run(Context& ctx, const call::Server& form) { return platform::server(ctx, form); }
std::expected<Reply, ApiError> run(Context& ctx, const call::Database& form) { return platform::database(ctx, form); }
std::expected<Reply, ApiError> run(Context& ctx, const call::SaveLimit& form) {
  return platform::save_limit(ctx, form);
}
std::expected<Reply, ApiError> run(Context& ctx, const call::DeleteLimit& form) {
  return platform::delete_limit(ctx, form);
}
std::expected<Reply, ApiError> run(Context& ctx, const call::Costs& form) { return costs::costs(ctx, form); }

std::expected<Reply, ApiError> run(Context& ctx, const call::Overview& c) { return clinics::overview(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::Clinics& c) { return clinics::search(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::Clinic& c) { return clinics::page(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::ResetClinicPassword& c) {
  return clinics::reset_clinic_password(ctx, c);
}
std::expected<Reply, ApiError> run(Context& ctx, const call::SaveClinic& c) { return clinics::save_clinic(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::DeleteClinic& c) { return clinics::delete_clinic(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::Audit& c) { return staff::audit(ctx, c); }

// The endpoint answers these itself (the sign-in steps before any session, a
// batch member by member), so one reaching here is a fault of the road.
template <class Call>
requires std::is_same_v<Call, call::SignIn> || std::is_same_v<Call, call::Confirm> || std::is_same_v<Call, call::Batch>
    std::expected<Reply, ApiError> run(Context&, const Call&) {
  log::warn("zizo_server::control", "control: {} reached the dispatcher", Call::tag);
  return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
}

// Read, but no longer offered.
std::expected<Reply, ApiError> run(Context&, const call::Messaging&) {
  return std::unexpected(ApiError{ErrorCode::ControlRefused, "That request was not understood."});
}

}  // namespace

std::expected<Reply, ApiError> dispatch(Context& ctx, const api::control::Call& request) {
  return std::visit(
      [&](const auto& variant) -> std::expected<Reply, ApiError> {
        using V = std::remove_cvref_t<decltype(variant)>;
        if constexpr (requires { run(ctx, variant); }) {
          return run(ctx, variant);
        } else {
          static_assert(kNoAction<V>, "a control call without its action: add run(Context&, const X&)");
        }
      },
      static_cast<const api::control::call::Variants&>(request));
}

bool runs_in_batch(const api::control::Call& request) {
  return std::visit(
      [](const auto& variant) {
        using V = std::remove_cvref_t<decltype(variant)>;
        return std::is_same_v<V, call::SetStaffActive> || std::is_same_v<V, call::SignOutEverywhere> ||
               std::is_same_v<V, call::RevokePc> || std::is_same_v<V, call::SetTester> ||
               std::is_same_v<V, call::EndHelp> || std::is_same_v<V, call::CloseReport> ||
               std::is_same_v<V, call::RetireReply> || std::is_same_v<V, call::DeleteLimit>;
      },
      static_cast<const api::control::call::Variants&>(request));
}

}  // namespace zizo::server::control
