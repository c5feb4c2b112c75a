#include "help.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::help {
namespace {

// One statement: the clinic's member is drawn once and kept (a second open,
// or two at once, meet on the primary key and get the first one's id); its user
// has no password, so a token from open_help is the only way in; a profile
// removed or demoted at the clinic is made administrator again.
constexpr std::string_view kSupportMember = R"sql(
with person as (
  insert into public.zizo_help_people (organization_id, user_id) values ($1::uuid, gen_random_uuid())
  on conflict (organization_id) do update set organization_id = excluded.organization_id
  returning user_id
), account as (
  insert into auth.users (instance_id, id, aud, role, email, email_confirmed_at, raw_app_meta_data,
                          raw_user_meta_data, created_at, updated_at)
  select '00000000-0000-0000-0000-000000000000', user_id, 'authenticated', 'authenticated', $2, now(), '{}', '{}',
         now(), now()
    from person
  on conflict (id) do nothing
), profile as (
  insert into public.profiles (id, full_name, first_name, surname, role, organization_id, email)
  select user_id, 'Ostrel support', 'Ostrel', 'Support', 'admin', $1::uuid, $2 from person
  on conflict (id) do update
     set role = 'admin', organization_id = excluded.organization_id, full_name = excluded.full_name
)
select user_id::text as user_id from person)sql";

struct PersonRow {
  std::string user_id;
};
BOOST_DESCRIBE_STRUCT(PersonRow, (), (user_id))

}  // namespace

std::string support_address(std::string_view org) { return std::string(org) + "@help.ostrel.invalid"; }

std::expected<SupportMember, ApiError> support_member(db::Tx& tx, std::string_view org) {
  auto email = support_address(org);
  auto person = tx.one<PersonRow>(kSupportMember, org, email);
  if (!person) return std::unexpected(control_internal_error(person.error()));
  return SupportMember{std::move(person->user_id), std::move(email)};
}

}  // namespace zizo::server::control::help
