/*
 * Answers the overview call with two reads in the call's transaction: one row of counts, then the
 * list of needs; a failure in either fails the whole reply.
 */
#include "../alerts/need.hpp"
#include "actions.hpp"
#include "zizo/server/control/statements.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::clinics {
namespace {

struct Counts {
  std::int64_t clinics = 0;
  std::int64_t new_month = 0;
  std::int64_t tests_today = 0;
  std::int64_t tests_month = 0;
};
BOOST_DESCRIBE_STRUCT(Counts, (), (clinics, new_month, tests_today, tests_month))

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const call::Overview&) {
  auto counts = ctx.tx.one<Counts>(sql::kOverviewCounts);
  if (!counts) return std::unexpected(ctx.refused(counts.error()));
  auto needs = alerts::needs(ctx.tx);
  if (!needs) return std::unexpected(std::move(needs.error()));
  // Filled by position: all four counts are 64-bit integers, so a swapped pair would still compile
  // and show wrong figures.
  return reply::Overview{
      Overview{counts->clinics, counts->new_month, counts->tests_today, counts->tests_month, std::move(*needs)}};
}

}  // namespace zizo::server::control::clinics
