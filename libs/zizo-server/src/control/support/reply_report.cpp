#include "../audit.hpp"
#include "../roles.hpp"
#include "support.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/mailer.hpp"
#include "zizo/server/state.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::support {
namespace {

// The reply goes to the member's own account address, never to the one the
// report's PC sent (sql/changes/0560).
constexpr std::string_view kReport = R"sql(
select organization_id::text as org, public.zizo_support_reply_address(by_id, organization_id) as by_email, message
  from public.zizo_support_reports where id = $1::uuid)sql";

// A thread holds only the latest reply; replying without closing re-opens a
// closed report.
constexpr std::string_view kReplied = R"sql(
insert into public.zizo_support_threads as t (report_id, status, reply, replied_by, replied_at, closed_at)
values ($1::uuid, case when $2 then 'closed' else 'replied' end, $3, $4, now(), case when $2 then now() end)
on conflict (report_id) do update
   set status = excluded.status, reply = excluded.reply, replied_by = excluded.replied_by,
       replied_at = excluded.replied_at, closed_at = excluded.closed_at)sql";

struct ReportFacts {
  std::string org;
  std::optional<std::string> by_email;
  std::string message;
};
BOOST_DESCRIBE_STRUCT(ReportFacts, (), (org, by_email, message))

struct CloseAudit {
  bool close = false;
};
BOOST_DESCRIBE_STRUCT(CloseAudit, (), (close))

ApiError refused(std::string text) { return ApiError{ErrorCode::ControlRefused, std::move(text)}; }

// The support member's own address (help sessions) ends in ".invalid" too, so
// a report made with its token is never answered by mail.
bool reachable(const std::optional<std::string>& address) {
  return address && address->find('@') != std::string::npos && !address->ends_with(".invalid");
}

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::ReplyReport& form) {
  if (auto allowed = refuse_finance(ctx.caller); !allowed) return std::unexpected(allowed.error());
  const auto text = std::string(api::unicode::trim(form.reply));
  if (text.size() < 3) return std::unexpected(refused("Write the reply."));
  auto report = ctx.tx.one_or_none<ReportFacts>(kReport, form.id);
  if (!report) return std::unexpected(control_internal_error(report.error()));
  if (!*report) return std::unexpected(refused("That report is not here."));
  if (!reachable((*report)->by_email)) return std::unexpected(refused("This report has no email to reply to."));
  if (auto stored = ctx.tx.query(kReplied, form.id, form.close, text, ctx.caller.name); !stored)
    return std::unexpected(control_internal_error(stored.error()));
  auto audited = audit(ctx.tx, ctx.caller,
                       {.after = api::json::to_json(CloseAudit{form.close}),
                        .action = "report.reply",
                        .organization = (*report)->org,
                        .target = form.id});
  if (!audited) return std::unexpected(audited.error());
  // After the commit only: a reply that was rolled back never reaches anyone.
  ctx.after_commit([mailer = ctx.state.mailer,
                    mail = reply_mail(std::move(*(*report)->by_email), text, (*report)->message)]() mutable {
    mailer->send(std::move(mail));
  });
  return reply::Done{};
}

}  // namespace zizo::server::control::support
