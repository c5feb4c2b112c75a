// The cloud checks the address before it mails for a workstation.
#include "zizo/server/auth/mail_relay.hpp"

#include "zizo/api/unicode.hpp"

#include <boost/describe.hpp>

namespace zizo::server::auth {
namespace {

struct Exists {
  bool exists = false;
};
BOOST_DESCRIBE_STRUCT(Exists, (), (exists))

}  // namespace

std::expected<bool, db::DbError> account_in_clinic(db::Tx& tx, std::string_view address, std::string_view clinic_id) {
  auto row = tx.one<Exists>(
      "select exists (select 1 from auth.users u join public.profiles p on p.id = u.id\n"
      "                             where lower(u.email) = lower($1) and p.organization_id = $2::uuid)",
      api::unicode::trim(address), clinic_id);
  if (!row) return std::unexpected(std::move(row.error()));
  return row->exists;
}

}  // namespace zizo::server::auth
