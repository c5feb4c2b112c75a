// POST /auth/v1/workspace: a new clinic on the cloud, its first administrator
// and their first session, in one transaction. A workstation never makes
// clinics.
#include "handlers.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/auth/sessions.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/auth/workspace_form.hpp"

#include <boost/describe.hpp>

#include <fmt/format.h>

namespace zizo::server::auth {
namespace {

struct OrganizationId {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(OrganizationId, (), (id))

struct Unfinished {
  bool unfinished = false;
};
BOOST_DESCRIBE_STRUCT(Unfinished, (), (unfinished))

HttpError slug_taken() {
  return HttpError(422, "validation_failed",
                   "This Workspace ID (slug) is already taken. Please choose a different one.");
}

// The clinic of the form: a new row, or the row of that slug while it is
// still an unfinished sign-up (nobody belongs to it, is invited to it or is
// registered in it), which takes the form's details.
std::expected<std::string, HttpError> clinic_of(db::Tx& tx, const WorkspaceForm& form) {
  // The row is locked first and judged by a statement of its own, which sees
  // what a sign-up that held the lock before committed: two sign-ups never
  // take over one clinic together.
  auto existing = tx.one_or_none<OrganizationId>(
      "select id::text as id from public.organizations where slug = $1 for update", form.slug);
  if (!existing) return std::unexpected(internal_error(existing.error()));
  if (!*existing) {
    auto made = tx.one<OrganizationId>(
        "insert into public.organizations (name, slug, address, phone, email, letterhead_line2) "
        "values ($1, $2, $3, $4, $5, $6) returning id::text as id",
        form.name, form.slug, form.address, form.phone, form.email, form.letterhead_line2);
    if (!made) return std::unexpected(internal_error(made.error()));
    return std::move(made->id);
  }
  auto id = db::uuid((*existing)->id);
  auto unfinished = tx.one<Unfinished>("select public.organization_unfinished($1) as unfinished", id);
  if (!unfinished) return std::unexpected(internal_error(unfinished.error()));
  if (!unfinished->unfinished) return std::unexpected(slug_taken());
  auto taken = tx.query(
      "update public.organizations set name = $2, address = $3, phone = $4, email = $5, letterhead_line2 = $6 "
      "where id = $1",
      id, form.name, form.address, form.phone, form.email, form.letterhead_line2);
  if (!taken) return std::unexpected(internal_error(taken.error()));
  return std::move((*existing)->id);
}

// The form of a request that may make a workspace here: not on a workstation,
// read whole.
Reply<WorkspaceForm> workspace_request(const Service& service, const Json& body) {
  if (service.paired_cloud)
    return std::unexpected(HttpError::with_message(
        403, "not_allowed", fmt::format("Create a workspace online at {}.", *service.paired_cloud)));
  return workspace_form(body);
}

}  // namespace

// An address held back is refused here, where its attempt is counted once;
// the refusals that need the database (a known address, a slug taken) come in
// the transaction, after the hashing.
std::expected<void, HttpError> prepare_create_workspace(const Service& service, db::Pool&, NewPasswordBody& request,
                                                        const http::Request&) {
  auto form = workspace_request(service, request.body);
  if (!form) return std::unexpected(std::move(form.error()));
  if (service.workspace_attempts->held(form->admin_email))
    return std::unexpected(
        HttpError(429, "over_request_rate_limit", "Too many workspaces from this address. Try again in an hour."));
  auto hash = hash_password_or_internal(form->password);
  if (!hash) return std::unexpected(std::move(hash.error()));
  request.ready = std::move(*hash);
  return {};
}

Reply<edge::AfterCommit<Json>> create_workspace(const Service& service, db::Tx& tx, const NewPasswordBody& request,
                                                const http::Request&) {
  auto form = workspace_request(service, request.body);
  if (!form) return std::unexpected(std::move(form.error()));

  auto known = find_user(tx, UserKey::Email, form->admin_email);
  if (!known) return std::unexpected(std::move(known.error()));
  if (*known)
    return std::unexpected(
        HttpError(422, "user_already_exists", "This email address is already registered. Please sign in instead."));
  auto clinic = clinic_of(tx, *form);
  if (!clinic) return std::unexpected(std::move(clinic.error()));

  Json metadata = api::json::Object{{"full_name", form->full_name}, {"role", "admin"}, {"organization_id", *clinic}};
  auto user =
      create_user_with_hash(tx, form->admin_email, request.ready, true, api::json::Object{}, std::move(metadata));
  if (!user) return std::unexpected(std::move(user.error()));
  auto profile = tx.query(
      "insert into public.profiles (id, full_name, role, organization_id, email) values ($1, $2, 'admin', $3, $4) "
      "on conflict (id) do update set full_name = excluded.full_name, role = excluded.role, "
      "organization_id = excluded.organization_id, email = excluded.email",
      db::uuid(user->id), form->full_name, db::uuid(*clinic), form->admin_email);
  if (!profile) return std::unexpected(internal_error(profile.error()));
  auto session = open_session(tx, service, *user, "password");
  if (!session) return std::unexpected(std::move(session.error()));
  return edge::AfterCommit<Json>{std::move(*session),
                                 [] { log::info("zizo_server::auth", "workspace: a clinic was created"); }};
}

}  // namespace zizo::server::auth
