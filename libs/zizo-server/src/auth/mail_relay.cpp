// The cloud checks the address before it mails for a workstation.
#include "zizo/server/auth/mail_relay.hpp"

#include "zizo/api/unicode.hpp"

#include <boost/describe.hpp>

namespace zizo::server::auth {
namespace {

struct Stored {
  std::string email;
};
BOOST_DESCRIBE_STRUCT(Stored, (), (email))

}  // namespace

std::expected<std::optional<std::string>, db::DbError> clinic_account_address(db::Tx& tx, std::string_view address,
                                                                              std::string_view clinic_id) {
  auto row = tx.one_or_none<Stored>(
      "select u.email from auth.users u join public.profiles p on p.id = u.id\n"
      " where lower(u.email) = lower($1) and p.organization_id = $2::uuid",
      api::unicode::trim(address), clinic_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  return std::move((*row)->email);
}

// An address whose account belongs to another clinic gives false, the same as an address without
// an account.
std::expected<bool, db::DbError> account_in_clinic(db::Tx& tx, std::string_view address, std::string_view clinic_id) {
  auto stored = clinic_account_address(tx, address, clinic_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return stored->has_value();
}

}  // namespace zizo::server::auth
