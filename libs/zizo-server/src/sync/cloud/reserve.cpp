/*
 * Hands a paired workstation a block of numbers: the request is checked here, then one database
 * call reserves the block and its first number goes back as the reply.
 */
#include "handlers.hpp"

#include <boost/describe.hpp>

#include <algorithm>
#include <array>

namespace zizo::server::sync::cloud {
namespace {

// The kinds of number a workstation keeps blocks of.
constexpr std::array<std::string_view, 6> kEntities{"patients", "patient_profiles", "receipt", "mrn",
                                                    "slip",     "voucher"};

constexpr std::string_view kReserve = "select public.zizo_reserve_ids($1::uuid, $2, $3) as first";

struct First {
  std::int64_t first = 0;
};
BOOST_DESCRIBE_STRUCT(First, (), (first))

}  // namespace

// The clinic comes from the pairing, never from the body, so a workstation cannot name another
// clinic's numbers.
Reply<api::sync::Reserved> reserve(db::Tx& tx, const PairedWorkstation& workstation, const api::sync::Reserve& body) {
  bool known = std::find(kEntities.begin(), kEntities.end(), body.entity) != kEntities.end();
  // Refused before any statement runs: a count of 0 gets 422, while kLargestBlock itself still
  // passes.
  if (!known || body.count < 1 || body.count > kLargestBlock)
    return std::unexpected(sync_refusal(422, "Not a block of numbers a workstation can hold"));
  auto first = tx.one<First>(kReserve, workstation.organization_id, body.entity, body.count);
  if (!first) return std::unexpected(internal_error(first.error()));
  return api::sync::Reserved{first->first};
}

SyncJob reserve_job() { return sync_job(reserve); }

}  // namespace zizo::server::sync::cloud
