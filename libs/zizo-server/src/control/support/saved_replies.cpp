/*
 * Adds and retires the canned answers that operators pick from. Both handlers check the role,
 * change the table, then write an audit entry through the same transaction, returning at the first
 * failure. Retiring only stamps the row, so its text stays in the table while the inbox stops
 * offering it.
 */
#include "../audit.hpp"
#include "../roles.hpp"
#include "support.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/unicode.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::support {
namespace {

// The returned id is what the audit entry names as its target.
constexpr std::string_view kSave = R"sql(
insert into public.zizo_cc_saved_replies (title, body, created_by) values ($1, $2, $3)
returning id::text as id)sql";

// Only a reply still offered is retired, so of two at once exactly one changes it.
constexpr std::string_view kRetire = R"sql(
update public.zizo_cc_saved_replies set retired_at = now() where id = $1::uuid and retired_at is null)sql";

struct SavedRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(SavedRow, (), (id))

struct TitleAudit {
  // The audit entry records the title only, not the body.
  std::string title;
};
BOOST_DESCRIBE_STRUCT(TitleAudit, (), (title))

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SaveReply& form) {
  if (auto allowed = refuse_finance(ctx.caller); !allowed) return std::unexpected(allowed.error());
  const auto title = std::string(api::unicode::trim(form.title));
  const auto body = std::string(api::unicode::trim(form.body));
  // Lengths are taken after trimming and in bytes: a body of " ok " shrinks to two and is refused,
  // "yes" passes.
  if (title.empty() || body.size() < 3)
    return std::unexpected(ApiError{ErrorCode::ControlRefused, "Give the saved reply a title and its text."});
  auto saved = ctx.tx.one<SavedRow>(kSave, title, body, ctx.caller.email);
  if (!saved) return std::unexpected(control_internal_error(saved.error()));
  auto audited =
      audit(ctx.tx, ctx.caller,
            {.after = api::json::to_json(TitleAudit{title}), .action = "saved_reply.add", .target = saved->id});
  if (!audited) return std::unexpected(audited.error());
  return reply::Done{};
}

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::RetireReply& form) {
  if (auto allowed = refuse_finance(ctx.caller); !allowed) return std::unexpected(allowed.error());
  auto retired = ctx.tx.query(kRetire, form.id);
  if (!retired) return std::unexpected(control_internal_error(retired.error()));
  // No row changed means the id is unknown or the reply was retired earlier; both get the same
  // refusal, and no audit entry is written.
  if (retired->affected() == 0)
    return std::unexpected(ApiError{ErrorCode::ControlRefused, "That saved reply is already gone."});
  auto audited = audit(ctx.tx, ctx.caller, {.action = "saved_reply.retire", .target = form.id});
  if (!audited) return std::unexpected(audited.error());
  return reply::Done{};
}

}  // namespace zizo::server::control::support
