#include "steps.hpp"

#include "zizo/server/auth/mail.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/db/positional.hpp"
#include "zizo/server/desk/portal/result_link.hpp"
#include "zizo/server/mailer.hpp"
#include "zizo/server/state.hpp"

#include <boost/describe/class.hpp>

#include <string>

namespace zizo::server::desk::visit {
namespace {

namespace visit_reply = api::desk::visit::visit_reply;

constexpr std::string_view kFacts = R"sql(
  select nullif(btrim(p.email), ''), p.organization_id::text, coalesce(o.name, ''),
         exists (select 1 from patient_tests t where t.patient_id = p.id and t.status = 'completed')
    from patients p join organizations o on o.id = p.organization_id
   where p.id = $1 and p.organization_id = get_my_org_id()
)sql";

struct Facts {
  std::optional<std::string> address;
  std::string clinic_id;
  std::string clinic_name;
  bool released = false;
};
BOOST_DESCRIBE_STRUCT(Facts, (), (address, clinic_id, clinic_name, released))

ApiError not_allowed(std::string detail) { return ApiError{ErrorCode::NotAllowed, std::move(detail)}; }

}  // namespace

std::expected<api::desk::visit::VisitReply, ApiError> run(Context& ctx,
                                                          const api::desk::visit::visit_command::EmailReport& command) {
  auto result = ctx.tx.query(kFacts, command.visit_id);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto facts = db::one_or_none_by_position<Facts>(*result);
  if (!facts) return std::unexpected(desk_internal_error(facts.error()));
  if (!*facts) return std::unexpected(ApiError{ErrorCode::UnknownVisit, std::nullopt});
  auto& f = **facts;
  if (!f.address || f.address->find('@') == std::string::npos)
    return std::unexpected(not_allowed("This patient has no email address on file. Add one to their details first."));
  if (!f.released) return std::unexpected(not_allowed("Nothing on this visit has been released yet."));
  // Counted before the server's means are looked at: a refused mail still
  // counts against the address.
  if (!auth::mail_hold(*ctx.state.attempts, *f.address))
    return std::unexpected(not_allowed(
        "Several emails already went to this address in the last few minutes. Wait a little, then try again."));
  const auto& mailer = ctx.state.mailer;
  if (mailer->relays()) {
    // The cloud makes the link and the mail from its own copy of the visit.
    ctx.after_commit(
        [mailer, job = api::sync::MailJob(api::sync::mail::Report{command.visit_id})] { mailer->relay(job); });
    return visit_reply::Emailed{std::move(*f.address)};
  }
  if (!mailer->settings().api_key) return std::unexpected(not_allowed("Email is not set up on this server."));
  // The link is the service role's to write; it goes in with the request and
  // the mail follows its commit, so no link is mailed that was never stored.
  if (auto switched = act_as(ctx.tx, service_caller()); !switched)
    return std::unexpected(desk_internal_error(switched.error()));
  auto link = portal::create_result_link(ctx.tx, ctx.config, f.clinic_id, command.visit_id);
  if (!link) return std::unexpected(link.error());
  if (auto back = act_as(ctx.tx, ctx.caller); !back) return std::unexpected(desk_internal_error(back.error()));
  ctx.after_commit([mailer, mail = portal::result_ready_mail(*f.address, f.clinic_name, *link)]() mutable {
    mailer->send(std::move(mail));
  });
  return visit_reply::Emailed{std::move(*f.address)};
}

}  // namespace zizo::server::desk::visit
