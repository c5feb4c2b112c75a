#include "resent.hpp"

#include "zizo/server/sync/cloud/refusal.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/server/sync/statements.hpp"

#include <charconv>
#include <cstdint>

namespace zizo::server::sync::cloud {
namespace {

// Made on the workstation's first positioned push; the no-op update takes the
// row's lock when it is there.
constexpr std::string_view kLockMark = R"sql(
  insert into public.zizo_sync_pushed as p (workstation_id) values ($1::uuid)
  on conflict (workstation_id) do update set workstation_id = excluded.workstation_id
  returning p.tx::text, p.seq
)sql";

constexpr std::string_view kMoveMark =
    "update public.zizo_sync_pushed set tx = $2::xid8, seq = $3 where workstation_id = $1::uuid";

// Beyond an xid8 the mark's cast would fail as if the cloud were at fault.
bool fits_xid8(std::string_view digits) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc{} && end == digits.data() + digits.size();
}

}  // namespace

std::expected<std::optional<ResentPush>, HttpError> sort_out_resent(db::Tx& tx, const std::string& workstation,
                                                                    const api::sync::Push& body) {
  std::vector<std::optional<LogPosition>> positions;
  positions.reserve(body.changes.size());
  bool any = false;
  for (const auto& change : body.changes) {
    if (!change.position) {
      positions.emplace_back();
      continue;
    }
    auto read = parse_position(*change.position);
    if (!read || !fits_xid8(read->tx)) return std::unexpected(sync_refusal(400, "Not a log position"));
    positions.push_back(std::move(read));
    any = true;
  }
  bool restored = body.restored_from.has_value();
  if (!any && !restored) return std::nullopt;

  auto locked = tx.query(kLockMark, db::uuid(workstation));
  if (!locked) return std::unexpected(internal_error_from_text(sync_error(locked.error())));
  std::optional<LogPosition> mark;
  if (locked->rows() == 1 && !locked->is_null(0, 0)) {
    auto seq = locked->row(0).int64(1);
    if (!seq) return std::unexpected(internal_error_from_text("sync: a push mark that cannot be read"));
    mark = LogPosition{std::string(locked->row(0).text(0)), *seq};
  }
  auto before = mark;
  // A restored log starts over, perhaps below the mark: the push's own
  // positions become the mark, and none is taken as written before.
  if (restored) mark.reset();

  ResentPush sorted{std::vector<bool>(body.changes.size(), false), 0, std::nullopt};
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (!positions[i]) continue;
    if (mark && !comes_after(*positions[i], *mark)) {
      if (!restored) {
        sorted.written_before[i] = true;
        ++sorted.resent;
      }
      continue;
    }
    mark = positions[i];
  }
  if (mark != before) {
    auto moved = mark ? tx.query(kMoveMark, db::uuid(workstation), mark->tx, mark->seq)
                      : tx.query(kMoveMark, db::uuid(workstation), db::null(db::Type::Text), db::null(db::Type::Int8));
    if (!moved) return std::unexpected(internal_error_from_text(sync_error(moved.error())));
  }
  if (mark) sorted.written_to = to_string(*mark);
  return sorted;
}

}  // namespace zizo::server::sync::cloud
