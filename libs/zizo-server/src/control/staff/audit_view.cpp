#include "audit_view.hpp"

#include "audit_row.hpp"

namespace zizo::server::control::staff {
namespace {

// No count is sent: a page shorter than this is the last.
constexpr std::int64_t kPageRows = 100;

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Audit& request) {
  auto rows = audit_rows(ctx.tx, AuditFilter{request.org, request.staff, request.action, request.before}, kPageRows);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return reply::Audit{std::move(*rows)};
}

}  // namespace zizo::server::control::staff
