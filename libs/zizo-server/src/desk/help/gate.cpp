#include "zizo/server/desk/help.hpp"

#include "zizo/server/desk/context.hpp"

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

// The session's bookkeeping is the service role's alone. The row comes back
// only for an open request whose newest answer allows support in, first allowed
// less than 2 hours ago, with a session used (or, never used, allowed) less than
// 20 minutes ago; the update then records this use and holds the session's row
// until the request ends, so overlapping requests of one session take turns.
// Only the request's own clinic answers it (public.zizo_help_answer).
constexpr std::string_view kUseSession = R"sql(
  with r as (
    select q.id, q.ended_at, h.answer, h.allowed_at
      from public.zizo_help_requests q
      cross join lateral public.zizo_help_answer(q) h
     where q.id = $1::uuid)
  update public.zizo_help_use u set last_at = now()
    from r
   where u.request_id = r.id and r.ended_at is null and r.answer in ('allow', 'allow_changes')
     and r.allowed_at > now() - interval '2 hours'
     and coalesce(u.last_at, r.allowed_at) > now() - interval '20 minutes'
  returning r.answer
)sql";

// The same rule as kUseSession without the update: the milliseconds left
// until the first allowance is 2 hours old or the session has gone 20 minutes
// unused, whichever comes first.
constexpr std::string_view kSessionLeft = R"sql(
  with r as (
    select q.id, q.ended_at, h.answer, h.allowed_at
      from public.zizo_help_requests q
      cross join lateral public.zizo_help_answer(q) h
     where q.id = $1::uuid)
  select ceil(extract(epoch from least(r.allowed_at + interval '2 hours',
                                       coalesce(u.last_at, r.allowed_at) + interval '20 minutes') - now()) * 1000)::bigint
         as left_ms
    from r join public.zizo_help_use u on u.request_id = r.id
   where r.ended_at is null and r.answer in ('allow', 'allow_changes')
     and r.allowed_at > now() - interval '2 hours'
     and coalesce(u.last_at, r.allowed_at) > now() - interval '20 minutes'
)sql";

struct SessionLeft {
  std::int64_t left_ms = 0;
};
BOOST_DESCRIBE_STRUCT(SessionLeft, (), (left_ms))

struct Session {
  std::string answer;  // the newest answer
};
BOOST_DESCRIBE_STRUCT(Session, (), (answer))

std::expected<void, ApiError> run_statement(db::Tx& tx, std::string_view sql) {
  if (auto done = tx.query(sql); !done) return std::unexpected(desk_internal_error(done.error()));
  return {};
}

}  // namespace

std::expected<bool, ApiError> help_access(db::Tx& tx, std::string_view request_id) {
  if (auto as_service = as_service_role(tx); !as_service) return std::unexpected(as_service.error());
  auto session = tx.one_or_none<Session>(kUseSession, std::string(request_id));
  if (!session) return std::unexpected(desk_internal_error(session.error()));
  if (!*session) return std::unexpected(ApiError{ErrorCode::SignedOut, std::nullopt});
  if (auto back = as_caller(tx); !back) return std::unexpected(back.error());
  if ((*session)->answer == "allow_changes") return true;
  if (auto read_only = run_statement(tx, "set transaction read only"); !read_only)
    return std::unexpected(read_only.error());
  return false;
}

std::expected<std::optional<std::chrono::milliseconds>, ApiError> help_admits(db::Tx& tx, std::string_view request_id) {
  if (auto as_service = as_service_role(tx); !as_service) return std::unexpected(as_service.error());
  auto left = tx.one_or_none<SessionLeft>(kSessionLeft, std::string(request_id));
  if (!left) return std::unexpected(desk_internal_error(left.error()));
  if (auto back = as_caller(tx); !back) return std::unexpected(back.error());
  if (!*left) return std::nullopt;
  return std::chrono::milliseconds((*left)->left_ms);
}

}  // namespace zizo::server::desk
