/*
 * Turns a workstation's mail job into a mail the cloud sends: mail() picks the handler by the
 * job's kind, the handler checks on the request's transaction that the address, invitation or
 * visit belongs to the workstation's clinic, and the composed mail is wrapped in an AfterCommit
 * whose action hands it to the mailer. A refusal or failed statement returns an error and no
 * action, so nothing is sent. The clinic comes from the pairing and not from the job.
 */
#include "handlers.hpp"
#include "zizo/server/auth/mail_relay.hpp"
#include "zizo/server/auth/recovery.hpp"
#include "zizo/server/auth/service.hpp"
#include "zizo/server/desk/people/staff_invitation.hpp"
#include "zizo/server/desk/portal/code_mail.hpp"
#include "zizo/server/desk/portal/result_link.hpp"
#include "zizo/server/state.hpp"

#include <boost/describe.hpp>

#include <chrono>
#include <optional>

namespace zizo::server::sync::cloud {
namespace {

using Sent = Reply<edge::AfterCommit<api::sync::MailSent>>;

// A repeated id leaves the stored row as it was, even if the new job carries another token or
// address. An invitation runs out seven days after it was first recorded, and posting it again
// does not extend that.
constexpr std::string_view kRecordInvitation =
    "insert into public.invitations (id, organization_id, email, role, token, expires_at) values ($1::uuid, "
    "$2::uuid, lower($3), $4, $5, now() + interval '7 days') on conflict (id) do nothing";

// Checks what is stored against the job: with a known id but an unrecorded token the insert does
// nothing, this finds no row by that token, and the job is refused. An accepted invitation finds
// no row either.
constexpr std::string_view kInvitationOfClinic =
    "select o.name from public.invitations i join public.organizations o on o.id = i.organization_id where i.token "
    "= $1 and i.organization_id = $2::uuid and lower(i.email) = lower($3) and i.accepted_at is null";

// A blank address comes back as null, so report() can refuse it together with a missing visit.
constexpr std::string_view kVisitMail =
    "select nullif(btrim(p.email), '') as email, coalesce(o.name, '') as clinic from public.patients p join "
    "public.organizations o on o.id = p.organization_id where p.id = $1 and p.organization_id = $2::uuid";

constexpr std::string_view kAddressOnVisit =
    "select exists (select 1 from public.patients p where p.organization_id = $1::uuid and lower(btrim(p.email)) = "
    "lower($2)) as found";

struct ClinicName {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(ClinicName, (), (name))

struct VisitMail {
  std::optional<std::string> email;
  std::string clinic;
};
BOOST_DESCRIBE_STRUCT(VisitMail, (), (email, clinic))

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // The last index is inclusive, hence the + 1: " ab " has first 1 and last 2, which gives length
  // 2.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::string public_origin(const AppState& state) {
  // Trailing slashes go, so that appending "/invite/" gives no double slash at the join.
  std::string_view base = state.config.public_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// The mail leaves once the request's transaction has committed.
Sent send_after_commit(const AppState& state, auth::Mail mail) {
  // The action runs after this function has returned, so it owns the mail and its own copy of the
  // mailer handle. It moves the mail out, so it can send it only once. The reply already says true
  // before the mailer is called, so a failed sending does not show in it.
  auto mailer = state.mailer;
  return edge::AfterCommit<api::sync::MailSent>{
      {true}, [mailer, mail = std::move(mail)]() mutable { mailer->send(std::move(mail)); }};
}

Sent nothing_sent() { return edge::AfterCommit<api::sync::MailSent>{{false}, {}}; }

// To the address the account keeps, whatever spelling the workstation sent.
Sent code(const AppState& state, db::Tx& tx, const std::string& clinic, const api::sync::mail::Code& job) {
  auto stored = auth::clinic_account_address(tx, job.email, clinic);
  if (!stored) return std::unexpected(internal_error(stored.error()));
  if (!*stored) return std::unexpected(sync_refusal(422, "That address is not an account of this clinic."));
  return send_after_commit(state, auth::sign_in_code_mail(**stored, job.code));
}

// The reset code is stored on the request's transaction, and the mail leaves
// once that has committed: one pooled connection for the whole job.
Sent recovery(const AppState& state, db::Tx& tx, const std::string& clinic, const api::sync::mail::Recovery& job) {
  auto stored = auth::clinic_account_address(tx, job.email, clinic);
  if (!stored) return std::unexpected(internal_error(stored.error()));
  // Unlike in code(), an unknown address is no error here: the reply is that nothing was sent.
  if (!*stored) return nothing_sent();
  auto mail = auth::account_reset_mail(tx, auth::Service::of(state), **stored);
  if (!mail) return std::unexpected(std::move(mail.error()));
  if (!*mail) return nothing_sent();
  return send_after_commit(state, std::move(**mail));
}

Sent invite(const AppState& state, db::Tx& tx, const std::string& clinic, const api::sync::mail::Invite& job) {
  auto email = std::string(trimmed(job.email));
  // Posted again after a failure, an invitation is recorded once.
  if (!tx.query(kRecordInvitation, job.id, clinic, email, job.role, job.token))
    return std::unexpected(sync_refusal(422, "The invitation could not be recorded."));
  auto found = tx.one_or_none<ClinicName>(kInvitationOfClinic, job.token, clinic, email);
  if (!found) return std::unexpected(internal_error(found.error()));
  if (!*found) return std::unexpected(sync_refusal(422, "That invitation is not this clinic's."));
  auto link = public_origin(state) + "/invite/" + job.token;
  return send_after_commit(state, desk::people::staff_invitation_html(email, (*found)->name, job.role, link));
}

// The link is recorded on the request's transaction, so a mail never
// carries a link that was rolled back.
Sent report(const AppState& state, db::Tx& tx, const std::string& clinic, const api::sync::mail::Report& job) {
  auto visit = tx.one_or_none<VisitMail>(kVisitMail, job.visit_id, clinic);
  if (!visit) return std::unexpected(internal_error(visit.error()));
  if (!*visit || !(*visit)->email) return std::unexpected(sync_refusal(409, "The visit is not on the cloud yet"));
  auto link = desk::portal::create_result_link(tx, state.config, clinic, job.visit_id);
  if (!link) return std::unexpected(internal_error_from_text(link.error().debug()));
  return send_after_commit(state, desk::portal::result_ready_mail(*(*visit)->email, (*visit)->clinic, *link));
}

// A workstation relays a portal code only for an address one of its
// clinic's visits carries: the cloud is no open mail relay.
Sent portal_code(const AppState& state, db::Tx& tx, const std::string& clinic, const api::sync::mail::PortalCode& job) {
  auto email = std::string(trimmed(job.email));
  auto on_visit = tx.one<Found>(kAddressOnVisit, clinic, email);
  if (!on_visit) return std::unexpected(internal_error(on_visit.error()));
  // The empty check is needed beside the query: a visit whose address is only spaces trims to an
  // empty text there and would match an empty one.
  if (email.empty() || !on_visit->found)
    return std::unexpected(sync_refusal(422, "That address is not on a visit of this clinic."));
  // The calendar year in UTC; the time is cut to whole days because year_month_day converts from
  // days.
  auto year = static_cast<int>(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())).year());
  return send_after_commit(
      state, desk::portal::portal_code_mail(email, desk::portal::portal_origin(state.config), job.code, year));
}

}  // namespace

Reply<edge::AfterCommit<api::sync::MailSent>> mail(const AppState& state, db::Tx& tx,
                                                   const PairedWorkstation& workstation,
                                                   const api::sync::MailJob& job) {
  const auto& clinic = workstation.organization_id;
  return std::visit(
      [&](const auto& kind) -> Sent {
        using Kind = std::decay_t<decltype(kind)>;
        // The branches are chosen at compile time and nothing returns after them, so a kind added
        // to the variant needs a branch of its own here.
        if constexpr (std::is_same_v<Kind, api::sync::mail::Code>) return code(state, tx, clinic, kind);
        if constexpr (std::is_same_v<Kind, api::sync::mail::Recovery>) return recovery(state, tx, clinic, kind);
        if constexpr (std::is_same_v<Kind, api::sync::mail::Invite>) return invite(state, tx, clinic, kind);
        if constexpr (std::is_same_v<Kind, api::sync::mail::Report>) return report(state, tx, clinic, kind);
        if constexpr (std::is_same_v<Kind, api::sync::mail::PortalCode>) return portal_code(state, tx, clinic, kind);
      },
      static_cast<const api::sync::MailJob::variant&>(job));
}

// The job shares ownership of the state, which mail() takes by reference, so the state lives as
// long as the job does.
SyncJob mail_job(std::shared_ptr<const AppState> state) {
  return sync_job(
      [state = std::move(state)](db::Tx& tx, const PairedWorkstation& workstation, const api::sync::MailJob& job) {
        return mail(*state, tx, workstation, job);
      });
}

}  // namespace zizo::server::sync::cloud
