#include "dispatch.hpp"

#include "clinics/actions.hpp"
#include "staff/audit_view.hpp"
#include "zizo/platform/log.hpp"

#include <type_traits>
#include <variant>

namespace zizo::server::control {
namespace {

namespace call = api::control::call;

// The calls whose actions are still to come share this answer.
template <class Call>
std::expected<Reply, ApiError> run(Context&, const Call&) {
  log::warn("zizo_server::control", "control: {} is not served yet", Call::tag);
  return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
}

std::expected<Reply, ApiError> run(Context& ctx, const call::Me&) {
  const ControlCaller& caller = ctx.caller;
  return reply::Me{
      StaffMe{caller.staff_id, caller.email, caller.name, std::string(api::control::role_word(caller.role))}};
}

std::expected<Reply, ApiError> run(Context& ctx, const call::Overview& c) { return clinics::overview(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::Clinics& c) { return clinics::search(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::Clinic& c) { return clinics::page(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::ResetClinicPassword& c) {
  return clinics::reset_clinic_password(ctx, c);
}
std::expected<Reply, ApiError> run(Context& ctx, const call::SaveClinic& c) { return clinics::save_clinic(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::DeleteClinic& c) { return clinics::delete_clinic(ctx, c); }
std::expected<Reply, ApiError> run(Context& ctx, const call::Audit& c) { return staff::audit(ctx, c); }

// Read, but no longer offered.
std::expected<Reply, ApiError> run(Context&, const call::Messaging&) {
  return std::unexpected(ApiError{ErrorCode::ControlRefused, "That request was not understood."});
}

}  // namespace

std::expected<Reply, ApiError> dispatch(Context& ctx, const api::control::Call& request) {
  return std::visit([&](const auto& variant) { return run(ctx, variant); },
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
