/*
 * Deletes one radiology template of the caller's clinic and tells a refusal by the database apart
 * from a delete that matched nothing.
 */
#include "write.hpp"
#include "zizo/server/desk/refusal.hpp"

#include <boost/describe/class.hpp>

#include <string>

namespace zizo::server::desk::bench {
namespace {

constexpr std::string_view kTemplateNotDeleted =
    "No radiology_templates row was deleted (it may belong to another clinic or no longer exist)";

// The delete policy admits only the clinic's administrators: for anyone else
// the statement finds no row.
constexpr std::string_view kDelete = R"sql(
  delete from radiology_templates where id = zizo_uuid($1) and organization_id = get_my_org_id() returning id
)sql";

struct Deleted {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Deleted, (), (id))

}  // namespace

std::expected<bench_api::BenchReply, ApiError> run(Context& ctx, const bench_command::DeleteTemplate& command) {
  auto& tx = ctx.tx;
  // The outer result fails when the statement does, the inner one is empty when no row came back.
  // An id that is not a uuid, another clinic's template and a repeated delete all end in
  // BenchRowGone.
  auto deleted = tx.one_or_none<Deleted>(kDelete, command.id);
  if (!deleted) return std::unexpected(db_refusal(ErrorCode::BenchRefused, deleted.error()));
  if (!*deleted) return std::unexpected(ApiError{ErrorCode::BenchRowGone, std::string(kTemplateNotDeleted)});
  return bench_api::bench_reply::Done{};
}

}  // namespace zizo::server::desk::bench
