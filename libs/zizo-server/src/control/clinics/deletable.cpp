/*
 * Answers with one statement whether nothing in three tables still refers to a clinic.
 */
#include "deletable.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::clinics {
namespace {

// An id that matches no clinic also gives true, since no row refers to it; a caller must check
// first that the clinic exists, as the delete does.
constexpr std::string_view kDeletable = R"sql(
select not exists (select from public.patients where organization_id = $1::uuid)
       and not exists (select from public.visit_payments where organization_id = $1::uuid)
       and not exists (select from public.zizo_workstations where organization_id = $1::uuid) as deletable
)sql";

struct Deletable {
  bool deletable = false;
};
BOOST_DESCRIBE_STRUCT(Deletable, (), (deletable))

}  // namespace

std::expected<bool, db::DbError> is_deletable(db::Tx& tx, std::string_view org) {
  auto row = tx.one<Deletable>(kDeletable, org);
  if (!row) return std::unexpected(std::move(row.error()));
  return row->deletable;
}

}  // namespace zizo::server::control::clinics
