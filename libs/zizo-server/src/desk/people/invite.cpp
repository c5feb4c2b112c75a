/*
 * Creates a staff invitation and arranges its mail. invite_staff checks that the caller is an
 * admin, inserts the row with a fresh token, and then takes one of two paths. A workstation paired
 * with a cloud builds the link on the cloud's address and relays a mail job; otherwise the link
 * uses the desk's or the server's address and the mail is built and sent from here. Both paths
 * leave the mail to after_commit and answer with the link.
 */
#include "write.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/api/uuid.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/auth/redirect.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/desk/people/staff_invitation.hpp"
#include "zizo/server/mailer.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/tokens.hpp"

#include <string>

namespace zizo::server::desk::people {
namespace {

namespace people_reply = api::desk::people::people_reply;

// The invitation expires seven days after the transaction began, which is what now() gives in
// PostgreSQL.
constexpr std::string_view kInsert =
    "insert into invitations (organization_id, email, role, token, invited_by, expires_at) "
    "values ($1::uuid, $2, $3, $4, $5, now() + interval '7 days')";
// The insert returns no id, so the paired path looks it up by the token it has just stored.
constexpr std::string_view kInvitationId = "select id::text from invitations where token = $1";
constexpr std::string_view kCloudUrl = "select value from public.zizo_sync_state where key = 'cloud_url'";
constexpr std::string_view kClinicName = "select name from organizations where id = $1::uuid";
constexpr std::string_view kNoMailKey = "Email is not configured: BREVO_API_KEY is missing.";

// The first column of the first row; none for no row or null.
std::optional<std::string> first_value(const db::Result& result) {
  if (result.rows() == 0) return std::nullopt;
  auto value = result.get(0, 0);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// The result is a view into the caller's text, so that text must outlive it. "a//" becomes "a",
// and "/" becomes empty.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// The cloud the workstation is paired with, read on the request's own
// transaction as the service role (the sync state is that role's alone), then
// back to the caller. None when it is not paired.
std::expected<std::optional<std::string>, db::DbError> paired_cloud_url(db::Tx& tx, const Caller& caller) {
  if (auto switched = act_as(tx, service_caller()); !switched) return std::unexpected(std::move(switched.error()));
  auto found = tx.query(kCloudUrl);
  if (!found) return std::unexpected(std::move(found.error()));
  // The role goes back before the value is looked at, so an unpaired workstation also leaves as
  // the caller, and the invitation lookup that follows runs under the caller's role.
  if (auto back = act_as(tx, caller); !back) return std::unexpected(std::move(back.error()));
  auto url = first_value(*found);
  if (!url) return std::nullopt;
  return std::string(without_trailing_slashes(*url));
}

// The desk's own address when it is one links may lead to, so that an
// invitation never points a stranger's browser at an address of the sender's
// choosing; else the server's public address.
std::string link_base(const ServerConfig& config, std::string_view origin) {
  if (origin.size() >= 8 && origin.starts_with("https://")) {
    auto base = without_trailing_slashes(origin);
    // The allowed list is asked about the trimmed address, the same text that is returned, so
    // adding "/invite/" gives no double slash.
    if (auth::redirect_allowed(config.redirect_urls, base)) return std::string(base);
  }
  return config.public_url;
}

}  // namespace

std::expected<PeopleReply, ApiError> invite_staff(Context& ctx, const people_command::InviteStaff& request) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  if (!actor.is_admin) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  // Trimmed and lowercased once, so the stored row and the mail carry the same address.
  auto email = api::unicode::to_lower(api::unicode::trim(request.email));
  auto token = tokens::random_hex(24);
  auto invited_by = api::canonical_uuid(actor.user_id);
  // A subject that is not a UUID is stored as a null inviter instead of failing the insert.
  if (auto made = ctx.tx.query(kInsert, actor.org_id, email, request.role, token,
                               invited_by ? db::uuid(*invited_by) : db::null(db::Type::Uuid));
      !made)
    return std::unexpected(db_refusal(ErrorCode::PeopleRefused, made.error()));

  if (ctx.state.paired_cloud) {
    auto cloud = paired_cloud_url(ctx.tx, ctx.caller);
    if (!cloud) return std::unexpected(desk_internal_error(cloud.error()));
    if (!*cloud)
      return std::unexpected(ApiError{ErrorCode::Unreachable,
                                      "This workstation is not connected to Ostrel, so it cannot invite anyone yet."});
    auto id = ctx.tx.query(kInvitationId, token);
    if (!id) return std::unexpected(desk_internal_error(id.error()));
    api::sync::MailJob job = api::sync::mail::Invite{first_value(*id).value_or(""), email, request.role, token};
    // The closure runs after this function has returned, so it holds its own mailer and job and
    // refers to no local.
    ctx.after_commit([mailer = ctx.state.mailer, job = std::move(job)] { mailer->relay(job); });
    return people_reply::Invited{**cloud + "/invite/" + token, std::nullopt};
  }

  auto link = link_base(ctx.config, request.origin) + "/invite/" + token;
  auto name = ctx.tx.query(kClinicName, actor.org_id);
  if (!name) return std::unexpected(desk_internal_error(name.error()));
  auto clinic = first_value(*name).value_or("");
  const auto& mailer = ctx.state.mailer;
  // Without a key the invitation still stands: the answer carries the link, to be passed on by
  // hand, and the reason no mail went out.
  if (!mailer->settings().api_key) return people_reply::Invited{std::move(link), std::string(kNoMailKey)};
  // The mail is built now, while the clinic name and link are at hand. The lambda is mutable
  // because send takes the mail by move.
  ctx.after_commit([mailer, mail = staff_invitation_html(email, clinic, request.role, link)]() mutable {
    mailer->send(std::move(mail));
  });
  return people_reply::Invited{std::move(link), std::nullopt};
}

}  // namespace zizo::server::desk::people
