#include "read.hpp"

#include "zizo/api/time_text.hpp"

#include <utility>

namespace zizo::server::desk::bench {

std::expected<bench_api::bench_answer::Queue, ApiError> read_queue(Context& ctx,
                                                                   api::desk::queue::BenchDepartment department,
                                                                   std::string_view completed_since) {
  db::Tx& tx = ctx.tx;
  // Checked on every read, although only the finished list uses it: the
  // database would otherwise refuse it as an internal failure, or read text
  // without an offset in its own time zone.
  if (!api::is_rfc3339(completed_since))
    return std::unexpected(ApiError{ErrorCode::Internal, "completed_since is not a timestamp"});
  auto waiting = work_list_rows(tx, department, WorkList::Waiting, completed_since);
  if (!waiting) return std::unexpected(std::move(waiting.error()));
  auto finished = work_list_rows(tx, department, WorkList::Finished, completed_since);
  if (!finished) return std::unexpected(std::move(finished.error()));
  return bench_api::bench_answer::Queue{std::move(*waiting), std::move(*finished)};
}

}  // namespace zizo::server::desk::bench
