#include "resent.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/sync/cloud/refusal.hpp"
#include "zizo/server/sync/statements.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <map>

namespace zizo::server::sync::cloud {
namespace {

namespace json = api::json;

// Made on the workstation's first push that names a position; the no-op
// update takes the row's lock when it is there.
constexpr std::string_view kLockMark = R"sql(
  insert into public.zizo_sync_pushed as p (workstation_id) values ($1::uuid)
  on conflict (workstation_id) do update set workstation_id = excluded.workstation_id
  returning p.tx::text, p.seq, p.settled_tx::text, p.settled_seq, p.epoch
)sql";

// Locked as a push locks it: a clone's pull that checked the old epoch must
// not move the settled position after a restored database's push started
// the mark over under a new one.
constexpr std::string_view kReadMark =
    "select tx::text, seq, settled_tx::text, settled_seq, epoch from public.zizo_sync_pushed"
    " where workstation_id = $1::uuid for update";

// The digests recorded at the push's positions ($2 their transaction ids, $3
// their sequences), read after the mark's lock is held.
constexpr std::string_view kRecorded = R"sql(
  select c.tx::text, c.seq, c.digest
    from unnest($2::text[], $3::int8[]) p(tx, seq)
    join public.zizo_sync_pushed_changes c
      on c.workstation_id = $1::uuid and c.tx = p.tx::xid8 and c.seq = p.seq
)sql";

constexpr std::string_view kForgetAll = "delete from public.zizo_sync_pushed_changes where workstation_id = $1::uuid";
constexpr std::string_view kForgetSettled =
    "delete from public.zizo_sync_pushed_changes where workstation_id = $1::uuid and (tx, seq) <= ($2::xid8, $3)";
constexpr std::string_view kForgetBefore =
    "delete from public.zizo_sync_pushed_changes where workstation_id = $1::uuid and (tx, seq) < ($2::xid8, $3)";

constexpr std::string_view kRecord = R"sql(
  insert into public.zizo_sync_pushed_changes (workstation_id, tx, seq, digest)
  select $1::uuid, p.tx::xid8, p.seq, p.digest from unnest($2::text[], $3::int8[], $4::text[]) p(tx, seq, digest)
  on conflict (workstation_id, tx, seq) do nothing
)sql";

constexpr std::string_view kMoveMark = R"sql(
  update public.zizo_sync_pushed
     set tx = $2::xid8, seq = $3, settled_tx = $4::xid8, settled_seq = $5, epoch = $6
   where workstation_id = $1::uuid
)sql";

// Read without the mark's lock, so only ever moved forward.
constexpr std::string_view kSettle = R"sql(
  update public.zizo_sync_pushed set settled_tx = $2::xid8, settled_seq = $3
   where workstation_id = $1::uuid and (settled_tx is null or (settled_tx, settled_seq) < ($2::xid8, $3))
)sql";

struct MarkRow {
  std::optional<std::string> tx;
  std::optional<std::int64_t> seq;
  std::optional<std::string> settled_tx;
  std::optional<std::int64_t> settled_seq;
  std::optional<std::string> epoch;
};
BOOST_DESCRIBE_STRUCT(MarkRow, (), (tx, seq, settled_tx, settled_seq, epoch))

struct Recorded {
  std::string tx;
  std::int64_t seq = 0;
  std::string digest;
};
BOOST_DESCRIBE_STRUCT(Recorded, (), (tx, seq, digest))

struct Mark {
  std::optional<LogPosition> written;  // the last position written
  std::optional<LogPosition> settled;  // how far the workstation said it settled
  std::optional<std::string> epoch;
};

std::optional<LogPosition> position_of(const std::optional<std::string>& tx, const std::optional<std::int64_t>& seq) {
  if (!tx || !seq) return std::nullopt;
  return LogPosition{*tx, *seq};
}

std::expected<Mark, HttpError> read_mark(const db::Result& rows) {
  auto row = rows.one<MarkRow>();
  if (!row) return std::unexpected(internal_error(row.error()));
  return Mark{position_of(row->tx, row->seq), position_of(row->settled_tx, row->settled_seq), std::move(row->epoch)};
}

HttpError with_reason(HttpError error, std::string_view reason) {
  error.details = std::string(reason);
  return error;
}

HttpError went_back() {
  return with_reason(sync_refusal(409, "This workstation's change log lies behind what the cloud has written from it"),
                     api::sync::kLogWentBack);
}

// The PC shows it to its desks as it is: it must hold whether another copy
// still runs (a cloned disk) or none does (a data folder put back twice), and
// on a PC of any version, whose disconnect this cloud keeps from ending the
// other copy's pairing (check_unpair_epoch). What it says of the disconnect
// is what the disconnect does: a sealed backup of the whole database first.
HttpError superseded() {
  return with_reason(
      sync_refusal(409,
                   "Since this copy of the PC's database was made, the Ostrel cloud has taken another as this "
                   "workstation's (its data folder was put back from a copy, or its disk cloned), so it takes nothing "
                   "from this copy: work saved on it since then reaches neither the cloud nor the clinic's other PCs. "
                   "Use the clinic's PC that serves. To use this PC again, an administrator disconnects it on its "
                   "page /workstation/disconnect: the PC that serves stays paired, everything saved on this copy is "
                   "kept in a sealed backup in the backups folder of its data folder, which zizo-workstation "
                   "open-backup opens so that its work can be entered again at the PC that serves, and this PC can "
                   "then be set up again."),
      api::sync::kEpochSuperseded);
}

// A copy's disconnect must leave the copy the cloud takes paired: both hold
// the same workstation token.
HttpError not_this_copys_pairing() {
  return with_reason(sync_refusal(409,
                                  "Another copy of this PC's database syncs as this workstation, so this copy cannot "
                                  "end its pairing: disconnecting this copy leaves that one paired"),
                     api::sync::kEpochSuperseded);
}

// What was written at a position: the change whole, so that only the very
// change sent again matches.
std::string digest(const api::sync::Change& change) {
  std::string text = change.table;
  text += '\n';
  text += json::to_json(change.key);
  text += '\n';
  text += change.row ? json::to_json(*change.row) : std::string("null");
  return tokens::sha256_hex(text);
}

db::Param tx_or_null(const std::optional<LogPosition>& at) {
  return at ? db::to_param(at->tx) : db::null(db::Type::Text);
}
db::Param seq_or_null(const std::optional<LogPosition>& at) {
  return at ? db::to_param(at->seq) : db::null(db::Type::Int8);
}

}  // namespace

std::expected<PushPositions, HttpError> read_push_positions(const api::sync::Push& body) {
  auto read = [](const std::optional<std::string>& text) -> std::expected<std::optional<LogPosition>, HttpError> {
    if (!text) return std::nullopt;
    auto position = parse_written_position(*text);
    if (!position) return std::unexpected(sync_refusal(400, "Not a log position"));
    return position;
  };
  PushPositions positions;
  auto pushed_to = read(body.pushed_to);
  if (!pushed_to) return std::unexpected(std::move(pushed_to.error()));
  auto restored_from = read(body.restored_from);
  if (!restored_from) return std::unexpected(std::move(restored_from.error()));
  positions.pushed_to = std::move(*pushed_to);
  positions.restored_from = std::move(*restored_from);
  // A log is read in order: a position repeated or going back within a push
  // would have its later change judged by its earlier one.
  auto last = positions.pushed_to;
  positions.changes.reserve(body.changes.size());
  for (const auto& change : body.changes) {
    auto at = read(change.position);
    if (!at) return std::unexpected(std::move(at.error()));
    if (*at) {
      if (last && !comes_after(**at, *last))
        return std::unexpected(sync_refusal(400, "Log positions are not in ascending order"));
      last = *at;
      positions.any = true;
    }
    positions.changes.push_back(std::move(*at));
  }
  return positions;
}

std::expected<std::optional<ResentPush>, HttpError> sort_out_resent(db::Tx& tx, const std::string& workstation,
                                                                    const api::sync::Push& body,
                                                                    const PushPositions& positions) {
  bool restored = positions.restored_from.has_value();
  // A workstation that names how far it settled its log also names its epoch.
  bool current = positions.pushed_to.has_value();
  if (!positions.any && !restored && !current) return std::nullopt;

  std::vector<std::string> txs;
  std::vector<std::int64_t> seqs;
  std::vector<std::string> digests;
  for (std::size_t i = 0; i < positions.changes.size(); ++i) {
    if (!positions.changes[i]) continue;
    txs.push_back(positions.changes[i]->tx);
    seqs.push_back(positions.changes[i]->seq);
    digests.push_back(digest(body.changes[i]));
  }
  auto read = tx.pipeline(db::queued(kLockMark, db::uuid(workstation)),
                          db::queued(kRecorded, db::uuid(workstation), txs, seqs));
  if (!read) return std::unexpected(internal_error_from_text(sync_error(read.error())));
  auto mark = read_mark((*read)[0]);
  if (!mark) return std::unexpected(std::move(mark.error()));
  auto digests_there = (*read)[1].as<Recorded>();
  if (!digests_there) return std::unexpected(internal_error(digests_there.error()));
  std::map<std::string, std::string> recorded;  // by position
  for (auto& there : *digests_there) recorded[to_string(LogPosition{there.tx, there.seq})] = std::move(there.digest);

  // A restored log starts over, perhaps below the mark: its first push (an
  // earlier workstation's every restored push) brings the mark back to none.
  bool start_over = restored && !current;
  if (current) {
    if (body.epoch != mark->epoch) {
      bool first_of_a_restore = restored && body.epoch && *positions.pushed_to == LogPosition{"0", 0};
      if (!first_of_a_restore) return std::unexpected(superseded());
      start_over = true;
      mark->epoch = body.epoch;
    } else if (mark->settled && comes_after(*mark->settled, *positions.pushed_to)) {
      return std::unexpected(went_back());
    }
  }
  if (start_over) {
    mark->written.reset();
    mark->settled.reset();
    recorded.clear();
  }

  ResentPush sorted{std::vector<bool>(body.changes.size(), false), 0, std::nullopt};
  auto written = mark->written;
  std::size_t k = 0;
  for (std::size_t i = 0; i < positions.changes.size(); ++i) {
    if (!positions.changes[i]) continue;
    const auto& at = *positions.changes[i];
    const auto& sent = digests[k++];
    if (mark->written && !comes_after(at, *mark->written)) {
      auto found = recorded.find(to_string(at));
      if (found == recorded.end() || found->second != sent) return std::unexpected(went_back());
      // A restored database's change sent again goes to the restore's rule
      // again, which writes nothing twice and sends the newer row back again.
      if (!restored) {
        sorted.written_before[i] = true;
        ++sorted.resent;
      }
      continue;
    }
    written = at;
  }

  std::vector<db::Queued> writes;
  if (start_over) {
    writes.push_back(db::queued(kForgetAll, db::uuid(workstation)));
  } else if (current) {
    writes.push_back(
        db::queued(kForgetSettled, db::uuid(workstation), positions.pushed_to->tx, positions.pushed_to->seq));
  } else if (!txs.empty()) {
    // An earlier workstation names no settled position: what lies before the
    // first change it sends is taken as settled.
    writes.push_back(db::queued(kForgetBefore, db::uuid(workstation), txs.front(), seqs.front()));
  }
  if (current) mark->settled = positions.pushed_to;
  if (!txs.empty()) writes.push_back(db::queued(kRecord, db::uuid(workstation), txs, seqs, digests));
  writes.push_back(db::queued(kMoveMark, db::uuid(workstation), tx_or_null(written), seq_or_null(written),
                              tx_or_null(mark->settled), seq_or_null(mark->settled),
                              mark->epoch ? db::to_param(*mark->epoch) : db::null(db::Type::Text)));
  if (auto done = tx.pipeline(writes); !done)
    return std::unexpected(internal_error_from_text(sync_error(done.error())));
  if (written) sorted.written_to = to_string(*written);
  return sorted;
}

std::expected<void, HttpError> note_settled(db::Tx& tx, const std::string& workstation,
                                            const std::optional<std::string>& pushed_to,
                                            const std::optional<std::string>& epoch) {
  if (!pushed_to) return {};
  auto settled = parse_written_position(*pushed_to);
  if (!settled) return std::unexpected(sync_refusal(400, "Not a log position"));
  auto rows = tx.query(kReadMark, db::uuid(workstation));
  if (!rows) return std::unexpected(internal_error_from_text(sync_error(rows.error())));
  // Nothing was ever pushed with a position: nothing to tell apart yet.
  if (rows->rows() == 0) return {};
  auto mark = read_mark(*rows);
  if (!mark) return std::unexpected(std::move(mark.error()));
  if (epoch != mark->epoch) return std::unexpected(superseded());
  if (mark->settled && comes_after(*mark->settled, *settled)) return std::unexpected(went_back());
  if (mark->settled == settled) return {};
  auto done = tx.pipeline(db::queued(kSettle, db::uuid(workstation), settled->tx, settled->seq),
                          db::queued(kForgetSettled, db::uuid(workstation), settled->tx, settled->seq));
  if (!done) return std::unexpected(internal_error_from_text(sync_error(done.error())));
  return {};
}

std::expected<void, HttpError> check_unpair_epoch(db::Tx& tx, const std::string& workstation,
                                                  const std::optional<std::string>& epoch) {
  auto rows = tx.query(kReadMark, db::uuid(workstation));
  if (!rows) return std::unexpected(internal_error_from_text(sync_error(rows.error())));
  if (rows->rows() == 0) return {};
  auto mark = read_mark(*rows);
  if (!mark) return std::unexpected(std::move(mark.error()));
  if (epoch != mark->epoch) return std::unexpected(not_this_copys_pairing());
  return {};
}

}  // namespace zizo::server::sync::cloud
