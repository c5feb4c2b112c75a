#include "../audit.hpp"
#include "actions.hpp"
#include "edit_role.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/auth/recovery.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::clinics {
namespace {

// A clinic that does not exist simply has no such administrator.
constexpr std::string_view kIsAdmin = R"sql(
select exists (select from public.profiles
                where organization_id = $1::uuid and role = 'admin' and lower(email) = lower($2)) as admin
)sql";

struct IsAdmin {
  bool admin = false;
};
BOOST_DESCRIBE_STRUCT(IsAdmin, (), (admin))

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const call::ResetClinicPassword& request) {
  if (auto refused = refuse_finance(ctx.caller)) return std::unexpected(std::move(*refused));
  std::string address(api::unicode::trim(request.email));
  auto found = ctx.tx.one<IsAdmin>(kIsAdmin, request.org, address);
  if (!found) return std::unexpected(ctx.refused(found.error()));
  if (!found->admin)
    return std::unexpected(ApiError{ErrorCode::ControlRefused, "That address is not an administrator at this clinic."});

  auto audited = audit(ctx.tx, ctx.caller,
                       AuditEntry{.action = "clinic.password_reset", .organization = request.org, .target = address});
  if (!audited) return std::unexpected(std::move(audited.error()));

  // The mail leaves once the vouching is committed, never after a rollback;
  // when it cannot be made, the answer says so and the audit row stays.
  ctx.after_commit_or_fail([&state = ctx.state, address]() -> std::expected<void, ApiError> {
    if (auto sent = auth::recovery_mail(state, address); !sent) {
      log::warn("zizo_server::control", "control: the reset mail could not be sent");
      return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
    }
    return {};
  });
  return reply::Done{};
}

}  // namespace zizo::server::control::clinics
