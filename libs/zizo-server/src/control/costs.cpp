#include "costs.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zizo::server::control::costs {
namespace {

// Each total grouped once and joined to every clinic; the flag is the caller's.
constexpr std::string_view kCosts = R"sql(
  with usage as (
    select organization_id, sum(requests) as total from public.zizo_cc_usage
     where day > (now() at time zone 'Africa/Lagos')::date - 7 group by 1),
  files as (
    select p.organization_id, sum(octet_length(o.content)) as bytes
      from storage.objects o join public.profiles p on p.id = o.owner
     where p.organization_id is not null group by 1),
  tests as (select organization_id, count(*) as n from public.patient_tests group by 1),
  messages as (
    select organization_id, count(*) as n from public.whatsapp_messages
     where direction = 'out' and created_at > now() - interval '7 days' group by 1)
  select o.id::text as org, o.name as clinic, round(coalesce(u.total, 0) / 7.0)::bigint as requests_per_day,
         div(coalesce(f.bytes, 0), 1048576)::bigint as file_mb, coalesce(t.n, 0) as tests,
         coalesce(m.n, 0) as messages, null::text as flag
    from public.organizations o
    left join usage u on u.organization_id = o.id
    left join files f on f.organization_id = o.id
    left join tests t on t.organization_id = o.id
    left join messages m on m.organization_id = o.id
   order by 3 desc, o.name
   limit 500)sql";

constexpr std::int64_t kBusyFloor = 2000;

}  // namespace

void flag_busy(std::vector<CostRow>& rows) {
  std::vector<std::int64_t> rates;
  for (const auto& row : rows)
    if (row.requests_per_day > 0) rates.push_back(row.requests_per_day);
  std::int64_t usual = 0;
  if (!rates.empty()) {
    auto middle = rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2);
    std::nth_element(rates.begin(), middle, rates.end());
    usual = *middle;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t threshold = usual > kMax / 3 ? kMax : usual * 3;
  for (auto& row : rows)
    row.flag = row.requests_per_day > kBusyFloor && row.requests_per_day > threshold
                   ? std::optional<std::string>(kBusyFlag)
                   : std::nullopt;
}

std::expected<Reply, ApiError> costs(Context& ctx, const api::control::call::Costs&) {
  auto rows = ctx.tx.rows<CostRow>(kCosts);
  if (!rows) return std::unexpected(Context::refused(rows.error()));
  flag_busy(*rows);
  return reply::Costs{std::move(*rows)};
}

}  // namespace zizo::server::control::costs
