#include "write.hpp"

namespace zizo::server::desk::bench {
namespace {

// Only a pending test moves: two desks starting it both succeed, and it is
// started once.
constexpr std::string_view kStart = R"sql(
  update patient_tests set status = 'in_progress', updated_at = now() where id = zizo_uuid($1) and status = 'pending'
)sql";

}  // namespace

std::expected<bench_api::BenchReply, ApiError> start(db::Tx& tx, const bench_command::Start& command) {
  if (auto started = tx.query(kStart, command.test_id); !started)
    return std::unexpected(desk_internal_error(started.error()));
  return bench_api::bench_reply::Done{};
}

}  // namespace zizo::server::desk::bench
