/*
 * Saves a radiology template with an optional lookup by key, followed by either an update or an
 * insert. An id sent by the desk is used directly unless it is empty or starts with "system_";
 * otherwise the key decides whether a row already exists. The reply carries the id of the row
 * written, so a template first saved without an id can be saved by id afterwards.
 */
#include "write.hpp"
#include "zizo/server/desk/refusal.hpp"

#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace zizo::server::desk::bench {
namespace {

constexpr std::string_view kTemplateNotUpdated =
    "No radiology_templates row was updated (it may belong to another clinic or no longer exist)";

// Several templates may share a key; any one of them is rewritten.
constexpr std::string_view kByKey = R"sql(
  select id::text from radiology_templates where organization_id = get_my_org_id() and key = $1 limit 1
)sql";

constexpr std::string_view kInsert = R"sql(
  insert into radiology_templates (id, organization_id, key, name, findings, impression, created_by)
  values ($1::uuid, get_my_org_id(), $2, $3, $4, $5, $6::uuid)
)sql";

// The id comes back so that an update that matched nothing can be told from one that failed.
constexpr std::string_view kUpdate = R"sql(
  update radiology_templates set key = $2, name = $3, findings = $4, impression = $5, updated_at = now()
  where id = zizo_uuid($1) returning id::text as id
)sql";

struct TemplateId {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(TemplateId, (), (id))

// The desk's id when it names a saved template: built-in templates ("system_")
// and new ones are found by their key instead.
std::optional<std::string> saved_id(const std::optional<std::string>& id) {
  if (!id || id->empty() || id->starts_with("system_")) return std::nullopt;
  return *id;
}

}  // namespace

std::expected<bench_api::BenchReply, ApiError> run(Context& ctx, const bench_command::SaveTemplate& command) {
  auto& tx = ctx.tx;
  std::string_view user_id = ctx.user_id;
  auto id = saved_id(command.id);
  if (!id) {
    auto found = tx.one_or_none<TemplateId>(kByKey, command.key);
    if (!found) return std::unexpected(desk_internal_error(found.error()));
    // No match leaves id empty, which sends the save on to the insert.
    if (*found) id = std::move((*found)->id);
  }
  if (id) {
    auto updated =
        tx.one_or_none<TemplateId>(kUpdate, *id, command.key, command.name, command.findings, command.impression);
    if (!updated) return std::unexpected(db_refusal(ErrorCode::BenchRefused, updated.error()));
    // The statement succeeded but matched no row: the save is refused as gone and does not fall
    // back to an insert.
    if (!*updated) return std::unexpected(ApiError{ErrorCode::BenchRowGone, std::string(kTemplateNotUpdated)});
    id = std::move((*updated)->id);
  } else {
    // Making the id here lets the reply carry it without reading the new row back.
    id = tokens::time_ordered_uuid(ctx.now());
    auto inserted =
        tx.query(kInsert, *id, command.key, command.name, command.findings, command.impression, std::string(user_id));
    if (!inserted) return std::unexpected(db_refusal(ErrorCode::BenchRefused, inserted.error()));
  }
  return bench_api::bench_reply::Template{
      {std::move(*id), command.key, command.name, command.findings, command.impression}};
}

}  // namespace zizo::server::desk::bench
