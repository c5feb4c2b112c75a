#include "write.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::bench {
namespace {

// Only a pending test moves: two desks starting it both succeed, and it is
// started once. A test the clinic does not have (another clinic's among them)
// is not there at all.
constexpr std::string_view kStart = R"sql(
  with started as (
    update patient_tests set status = 'in_progress', updated_at = now()
     where id = zizo_uuid($1) and organization_id = get_my_org_id() and status = 'pending')
  select exists (select 1 from patient_tests where id = zizo_uuid($1) and organization_id = get_my_org_id()) as found
)sql";

struct Found {
  bool found = false;
};
BOOST_DESCRIBE_STRUCT(Found, (), (found))

}  // namespace

std::expected<bench_api::BenchReply, ApiError> run(Context& ctx, const bench_command::Start& command) {
  auto& tx = ctx.tx;
  auto started = tx.one<Found>(kStart, command.test_id);
  if (!started) return std::unexpected(desk_internal_error(started.error()));
  if (!started->found) return std::unexpected(rows_gone(ErrorCode::BenchRowGone, "patient_tests", 0, 1));
  return bench_api::bench_reply::Done{};
}

}  // namespace zizo::server::desk::bench
