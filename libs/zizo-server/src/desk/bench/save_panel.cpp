/*
 * Saves a clinic's antibiotic list for one Gram reaction as a single upsert, so a second save
 * replaces the stored list rather than adding a row. The list is cleaned before it is written, and
 * the reply carries that cleaned list, so the caller gets back what was stored and not what was
 * sent.
 */
#include "zizo/server/desk/refusal.hpp"
#include "write.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/results/result_words.hpp"

#include <utility>

namespace zizo::server::desk::bench {
namespace {

constexpr std::string_view kSavePanel = R"sql(
  insert into antibiotic_panels (organization_id, gram, antibiotics, updated_at)
  values (get_my_org_id(), $1, $2::jsonb, now())
  on conflict (organization_id, gram) do update set antibiotics = excluded.antibiotics, updated_at = now()
)sql";

}  // namespace

std::expected<bench_api::BenchReply, ApiError> run(Context& ctx, const bench_command::SavePanel& command) {
  auto& tx = ctx.tx;
  auto panel = api::results::clean_antibiotic_panel(command.antibiotics);
  std::string_view gram = command.gram == bench_api::Gram::Positive ? "positive" : "negative";
  if (auto saved = tx.query(kSavePanel, gram, db::jsonb(api::json::to_json(panel))); !saved)
    return std::unexpected(db_refusal(ErrorCode::BenchRefused, saved.error()));
  return bench_api::bench_reply::Panel{std::move(panel)};
}

}  // namespace zizo::server::desk::bench
