/*
 * Reads the clinic's audit log, newest first, and prepares each entry for display. The optional
 * filters go into one fixed statement as nullable parameters. Each row's before and after values
 * are parsed from JSON text, then used for the sentence, the indented text and the flag for
 * details. A stored value that does not parse fails the whole read.
 */
#include "reads.hpp"
#include "timestamp.hpp"

#include "zizo/api/audit/audit_sentence.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

#include <fmt/format.h>
#include <boost/describe/class.hpp>

#include <algorithm>
#include <cstdint>

namespace zizo::server::desk::records {
namespace {

namespace json = api::json;

// Newest first, as the index on (organization_id, created_at desc) serves it.
constexpr std::string_view kAuditLog = R"sql(
  select id::text as id, coalesce({}, '') as created_at, actor_name, action, entity_type, entity_id,
         entity_label, before, after, reason, reverses_id::text as reverses_id, origin
    from audit_log
   where organization_id = get_my_org_id()
     and ($1::timestamptz is null or created_at >= $1::timestamptz)
     and ($2::text is null or action = $2)
   order by created_at desc
   limit $3
)sql";

constexpr std::uint32_t kMostRows = 1000;

struct Entry {
  std::string id;
  std::string created_at;
  std::optional<std::string> actor_name;
  std::string action;
  std::string entity_type;
  std::string entity_id;
  std::optional<std::string> entity_label;
  std::optional<std::string> before;  // jsonb text
  std::optional<std::string> after;
  std::optional<std::string> reason;
  std::optional<std::string> reverses_id;
  std::string origin;
};
BOOST_DESCRIBE_STRUCT(Entry, (),
                      (id, created_at, actor_name, action, entity_type, entity_id, entity_label, before, after, reason,
                       reverses_id, origin))

std::expected<std::optional<json::Value>, db::DbError> stored_json(const std::optional<std::string>& text) {
  // No stored text gives a successful, empty result; only text that is present and does not parse
  // is an error.
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) return std::unexpected(db::detail::mapping_error("an audit value: " + value.error().what()));
  return std::move(*value);
}

// "{}" stands for nothing stored; anything else is shown indented.
std::string shown(const std::optional<json::Value>& value) {
  if (!value || value->is_null()) return "{}";
  return json::to_json_pretty(*value);
}

// An empty object counts as nothing, like null. Any other value counts, even false, 0 or an empty
// array.
bool something_in(const std::optional<json::Value>& value) {
  if (!value || value->is_null()) return false;
  const auto* members = value->get_if<json::Object>();
  return !members || !members->empty();
}

}  // namespace

std::expected<std::vector<wire::AuditRow>, ApiError> audit_log(Context& ctx, const wire::AuditFilter& filter) {
  db::Tx& tx = ctx.tx;
  if (filter.since) {
    if (auto checked = check_since(*filter.since); !checked) return std::unexpected(checked.error());
  }
  // Filled in once, on the first call. The format takes its single {} from the statement text, so
  // any other brace added there would have to be doubled.
  static const std::string statement = fmt::format(fmt::runtime(kAuditLog), utc_text("created_at"));
  // A limit of 0 becomes 1, and 5000 becomes 1000; neither is refused.
  std::int64_t limit = std::clamp<std::uint32_t>(filter.limit, 1, kMostRows);

  // An absent filter is bound as null, which makes its "is null or" condition true for every row.
  auto rows = tx.rows<Entry>(statement, filter.since, filter.action, limit);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<wire::AuditRow> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    auto before = stored_json(row.before);
    if (!before) return std::unexpected(desk_internal_error(before.error()));
    auto after = stored_json(row.after);
    if (!after) return std::unexpected(desk_internal_error(after.error()));
    bool has_reason = row.reason && !row.reason->empty();
    bool has_details = something_in(*before) || something_in(*after) || has_reason;
    // This must come before the push below, which moves the label, the actor's name and the reason
    // out of the row.
    auto what = api::audit::audit_sentence(
        {row.action, row.entity_id, row.entity_label, row.actor_name, row.reason, row.reverses_id, *before, *after});
    // An empty reason is sent as none, and an empty reverses_id does not mark the entry as a
    // reversal.
    out.push_back({std::move(row.id), std::move(row.created_at), std::move(row.actor_name), std::move(row.entity_label),
                   std::move(row.entity_type), std::move(row.origin), std::move(what),
                   row.reverses_id && !row.reverses_id->empty(), has_reason ? std::move(row.reason) : std::nullopt,
                   shown(*before), shown(*after), has_details});
  }
  return out;
}

}  // namespace zizo::server::desk::records
