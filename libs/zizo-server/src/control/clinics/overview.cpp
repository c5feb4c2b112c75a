#include "../alerts/need.hpp"
#include "actions.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::clinics {
namespace {

// The business day and month start at midnight in Lagos. The tests are read
// once, from the month's start on, through zizo_tests_created.
constexpr std::string_view kCounts = R"sql(
with bounds as (
  select date_trunc('day', now() at time zone 'Africa/Lagos') at time zone 'Africa/Lagos' as day_start,
         date_trunc('month', now() at time zone 'Africa/Lagos') at time zone 'Africa/Lagos' as month_start
), tests as (
  select count(*) filter (where t.created_at >= b.day_start) as today, count(*) as month
    from public.patient_tests t, bounds b where t.created_at >= b.month_start
)
select (select count(*) from public.organizations) as clinics,
       (select count(*) from public.organizations o, bounds b where o.created_at >= b.month_start) as new_month,
       tests.today as tests_today, tests.month as tests_month
  from tests
)sql";

struct Counts {
  std::int64_t clinics = 0;
  std::int64_t new_month = 0;
  std::int64_t tests_today = 0;
  std::int64_t tests_month = 0;
};
BOOST_DESCRIBE_STRUCT(Counts, (), (clinics, new_month, tests_today, tests_month))

}  // namespace

std::expected<Reply, ApiError> overview(Context& ctx, const call::Overview&) {
  auto counts = ctx.tx.one<Counts>(kCounts);
  if (!counts) return std::unexpected(ctx.refused(counts.error()));
  auto needs = alerts::needs(ctx.tx);
  if (!needs) return std::unexpected(std::move(needs.error()));
  return reply::Overview{
      Overview{counts->clinics, counts->new_month, counts->tests_today, counts->tests_month, std::move(*needs)}};
}

}  // namespace zizo::server::control::clinics
