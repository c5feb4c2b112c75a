#include "zizo/workstation/sync/push.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/sync/apply.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/workstation/sync/apply_remote.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/numbers_taken.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <vector>

#include <fmt/format.h>

namespace zizo::workstation::sync {
namespace {

namespace json = api::json;
namespace ssync = server::sync;
using api::sync::StoredChange;

constexpr std::string_view kLog = "zizo_workstation::sync";

constexpr std::string_view kTrim = "delete from public.zizo_sync_log where (tx, seq) < ($1::xid8, $2)";
constexpr std::string_view kPark =
    "insert into public.zizo_sync_parked (table_name, key, row, message) values ($1, $2, $3, $4)";
constexpr std::string_view kRestoreDone = "delete from public.zizo_sync_state where key = $1";
// $1 table, $2 key, $3 the row as it was here, $4 the cloud's refusal.
constexpr std::string_view kTakenBack = R"sql(
  with kept as (
    insert into public.zizo_sync_undone (table_name, key, row, message) values ($1, $2, $3, $4)
  )
  insert into public.audit_log (id, organization_id, action, entity_type, entity_id, before, reason, origin)
  values (public.uuid_generate_v7(), ($3 ->> 'organization_id')::uuid, 'sync.taken_back',
          pg_catalog.replace($1, 'public.', ''), $2 ->> 'id', $3,
          'Done here while this PC was apart from the cloud, after another site had done it: taken back, so that '
          'no money moved twice', 'cloud')
)sql";
// $1 the payment's key, $2 why it stands apart. Money of any tender but a
// wallet's crossed a drawer; the audit names who took or gave it.
constexpr std::string_view kKeepApart = R"sql(
  with kept as (
    update public.visit_payments p set follow_up = $2
     where p.id = ($1 ->> 'id')::uuid and p.method <> 'wallet' and p.follow_up is null
    returning p.*
  )
  insert into public.audit_log (id, organization_id, actor_id, actor_name, action, entity_type, entity_id,
                                entity_label, after, reason, origin)
  select public.uuid_generate_v7(), k.organization_id, k.received_by_profile_id, k.received_by_name,
         'sync.kept_apart', 'visit_payments', k.id::text, k.receipt_number,
         pg_catalog.jsonb_build_object('amount', k.amount, 'method', k.method, 'receipt_number', k.receipt_number,
                                       'received_at', k.received_at),
         k.follow_up, 'cloud'
    from kept k
  returning entity_id
)sql";
// $1 the payout's key, $2 why it stands apart. The money of a payout left
// the clinic, whatever its method: the payout stands, paying no visit (the
// visits it meant kept in the audit, under who authorised it). A payout's
// giving back is taken back as any row.
constexpr std::string_view kKeepPayoutApart = R"sql(
  with meant as (
    select c.id, c.visit_uuids from public.commission_payouts c
     where c.id = ($1 ->> 'id')::uuid and c.reverses_id is null and c.follow_up is null
  ), kept as (
    update public.commission_payouts c set follow_up = $2, visit_uuids = '{}'::uuid[]
      from meant m
     where c.id = m.id
    returning c.*, m.visit_uuids as meant
  )
  insert into public.audit_log (id, organization_id, actor_id, actor_name, action, entity_type, entity_id,
                                entity_label, after, reason, origin)
  select public.uuid_generate_v7(), k.organization_id, k.authorised_by_profile_id, k.authorised_by_name,
         'sync.kept_apart', 'commission_payouts', k.id::text, k.voucher_number,
         pg_catalog.jsonb_build_object('amount', k.amount, 'method', k.method, 'voucher_number', k.voucher_number,
                                       'paid_at', k.paid_at, 'visit_uuids', k.meant),
         k.follow_up, 'cloud'
    from kept k
  returning entity_id
)sql";
// Whether a desk changed the row $1 $2 here after the change the cloud
// refused: the log below it is settled by now.
constexpr std::string_view kWrittenSince =
    "select exists (select from public.zizo_sync_log l where l.table_name = $1 and l.key = $2 and l.origin is null)";
// $1 a receipt print's key. A print the cloud refused for want of its
// payment, which this PC keeps apart and sends again, follows it: written to
// the log again, after it.
constexpr std::string_view kPrintAgain = R"sql(
  update public.receipt_prints r set printed_at = r.printed_at
   where r.id = ($1 ->> 'id')::uuid
     and exists (select from public.visit_payments p where p.id = r.visit_payment_id and p.follow_up is not null)
)sql";
// $1: the ids of payments taken back; their receipt prints go with them.
constexpr std::string_view kPrintsGone = R"sql(
  delete from public.receipt_prints r using pg_catalog.jsonb_array_elements_text($1) k
   where r.visit_payment_id = k::uuid
)sql";
// $1: {"public.visit_payments": [ids]} of the payments kept apart, whose
// visits' figures no longer count them.
constexpr std::string_view kRefigure = "select public.zizo_sync_money_follows($1, '{}'::jsonb, null)";
// $1: [table, key] pairs of the rows the cloud took from this push.
constexpr std::string_view kUnpark = R"sql(
  delete from public.zizo_sync_parked p using jsonb_array_elements($1) k
   where p.table_name = k.value ->> 0 and p.key = k.value -> 1
)sql";
constexpr std::string_view kOlderThanTheCloud =
    "this database was restored from a backup, and the cloud's row changed after the backup was made: the cloud's "
    "row is kept";

struct Parked {
  StoredChange change;
  std::string message;
  std::size_t place = 0;  // in the page
  std::string hint;       // a change done elsewhere: api::sync::DoneElsewhere as JSON text
};

// What the cloud sent back of a restored database's push: this PC's change,
// which it did not write, and the cloud's row that stands instead.
struct Outdated {
  StoredChange local;
  api::sync::Change cloud;
  std::size_t place = 0;
};

// What the cloud answered of a page, batch by batch in the page's order.
struct Outcome {
  const StoredChange* first = nullptr;  // the page's first change
  std::size_t settled = 0;              // the page's changes answered so far
  std::vector<Parked> parked;
  std::vector<Parked> undone;  // done again here after another site did it first: taken back
  std::vector<Outdated> outdated;
  std::uint64_t resent = 0;
  std::optional<std::string> written_to;
  // A visit or person refused for its number (api::sync::kNumberTaken): the
  // push stops before it, as what follows it may name it.
  std::optional<Parked> number_taken;
};

struct Page {
  std::vector<StoredChange> changes;
  std::vector<ssync::LogPosition> positions;  // each change's, in the local log
  ssync::LogPosition next;
  bool more = false;
};

// Read in a transaction of its own, ended before the cloud is asked: every
// entry below `next` belongs to a transaction that had ended, so none can
// appear there later.
std::expected<Page, std::string> read_page(server::db::Pool& pool, const ssync::LogPosition& after) {
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  auto log = ssync::read_log(*tx, std::nullopt, after, std::nullopt, kPushPage);
  if (!log) return std::unexpected(log.error());
  auto changes = ssync::stored_changes_for(*tx, log->entries);
  if (!changes) return std::unexpected(changes.error());
  Page page{{}, {}, std::move(log->next), log->more};
  for (std::size_t i = 0; i < changes->size(); ++i) {
    auto& change = (*changes)[i];
    auto table = api::sync::sync_table_by_name(change.table);
    if (!table || table->cloud_only) continue;
    const auto& position = log->entries[i].position;
    change.position = ssync::to_string(position);
    page.changes.push_back(std::move(change));
    page.positions.push_back(position);
  }
  return page;
}

std::string key_text(std::string_view table, const json::Value& key) {
  return std::string(table) + " " + json::to_json(key);
}

// Pairs each stale change the cloud sent back with the one of the batch it answers.
std::expected<void, cloud::Failure> take_outdated(std::span<const StoredChange> batch,
                                                  std::vector<api::sync::Change> stale, Outcome& outcome) {
  for (auto& theirs : stale) {
    auto wanted = key_text(theirs.table, theirs.key);
    const StoredChange* local = nullptr;
    for (const auto& sent : batch) {
      auto key = json::parse(sent.key.text());
      if (key && sent.table == theirs.table && key_text(sent.table, *key) == wanted) local = &sent;
    }
    if (local == nullptr)
      return std::unexpected(
          cloud::Failure{cloud::Failure::Kind::unreadable, 0, "a stale change that was not sent: " + wanted, {}});
    outcome.outdated.push_back({*local, std::move(theirs), static_cast<std::size_t>(local - outcome.first)});
  }
  return {};
}

// The batch answered: what the page holds up to its end is settled.
void settled_through(std::span<const StoredChange> batch, Outcome& outcome) {
  outcome.settled = static_cast<std::size_t>(batch.data() + batch.size() - outcome.first);
}

// A batch the cloud refuses as too large or unwritable is halved until the
// refused change stands alone; that one is parked and the rest goes on.
std::expected<void, cloud::Failure> send_batch(const cloud::CloudClient& client, std::span<const StoredChange> batch,
                                               const cloud::LogPlace& place, Outcome& outcome) {
  auto pushed = cloud::push(client, batch, place);
  if (pushed) {
    if (auto taken = take_outdated(batch, std::move(pushed->stale), outcome); !taken) return taken;
    outcome.resent += pushed->resent.value_or(0);
    if (pushed->written_to) outcome.written_to = std::move(pushed->written_to);
    settled_through(batch, outcome);
    return {};
  }
  const auto& failure = pushed.error();
  if (!failure.refused() || (failure.status != 413 && failure.status != 422)) return std::unexpected(failure);
  if (batch.size() == 1) {
    Parked refused{batch.front(), failure.text(), static_cast<std::size_t>(batch.data() - outcome.first), failure.hint};
    if (failure.details == api::sync::kNumberTaken) {
      outcome.number_taken = std::move(refused);
      return std::unexpected(failure);
    }
    auto& kept = failure.details == api::sync::kDoneElsewhere ? outcome.undone : outcome.parked;
    kept.push_back(std::move(refused));
    settled_through(batch, outcome);
    return {};
  }
  auto half = batch.size() / 2;
  if (auto sent = send_batch(client, batch.first(half), place, outcome); !sent) return sent;
  return send_batch(client, batch.subspan(half), place, outcome);
}

// What a change adds to a push's body as to_json writes it (without its
// comma), found without writing it: the key and row go out as stored.
std::size_t written_size(const StoredChange& change) {
  std::string table;
  json::append_quoted(table, change.table);
  auto position = change.position ? std::string_view(R"(,"position":"")").size() + change.position->size() : 0;
  return std::string_view(R"({"table":,"key":,"row":})").size() + table.size() + change.key.text().size() +
         change.row.text().size() + position;
}

std::expected<void, cloud::Failure> send_all(const cloud::CloudClient& client, std::span<const StoredChange> changes,
                                             const cloud::LogPlace& place, Outcome& outcome) {
  std::size_t first = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    std::size_t size = written_size(changes[i]) + 1;
    if (i > first && bytes + size > kPushBatchBytes) {
      if (auto sent = send_batch(client, changes.subspan(first, i - first), place, outcome); !sent) return sent;
      first = i;
      bytes = 0;
    }
    bytes += size;
  }
  if (first < changes.size()) return send_batch(client, changes.subspan(first), place, outcome);
  return {};
}

std::expected<SetAside, std::string> set_aside_locally(const StoredChange& local) {
  auto key = json::parse(local.key.text());
  auto row = json::parse(local.row.text());
  if (!key || !row) return std::unexpected(std::string("sync: a row that cannot be read"));
  return SetAside{local.table, std::move(*key), row->is_null() ? std::nullopt : std::optional(std::move(*row)),
                  std::string(kOlderThanTheCloud), true};
}

// [table, key] pairs of the settled changes the cloud took (wrote now or
// before), none when there are none.
std::optional<std::string> taken_rows(const Page& page, const Outcome& outcome) {
  std::vector<bool> kept_out(outcome.settled, false);
  for (const auto& p : outcome.parked) kept_out[p.place] = true;
  for (const auto& u : outcome.undone) kept_out[u.place] = true;
  for (const auto& o : outcome.outdated) kept_out[o.place] = true;
  std::string pairs = "[";
  for (std::size_t i = 0; i < outcome.settled; ++i) {
    if (kept_out[i]) continue;
    if (pairs.size() > 1) pairs += ',';
    pairs += '[';
    json::append_quoted(pairs, page.changes[i].table);
    pairs += ',';
    pairs += page.changes[i].key.text();
    pairs += ']';
  }
  if (pairs.size() == 1) return std::nullopt;
  return pairs + "]";
}

// What the cloud said of a change done elsewhere: what it did again, and the
// cloud's row that stands in place of this one's, if any. A hint that does
// not read (a cloud before hints) says nothing more than the refusal.
api::sync::DoneElsewhere done_elsewhere(const Parked& u) {
  auto read = json::read<api::sync::DoneElsewhere>(u.hint);
  if (!read) return {u.message, std::nullopt};
  return std::move(*read);
}

std::string why_apart(std::string_view what) {
  return fmt::format(
      "Taken or given at this desk while this PC was apart from the cloud, after another site had done it first "
      "({} elsewhere first): the money crossed the drawer all the same, so it stands apart from the visit's "
      "money until it is given back or recovered",
      what);
}

std::string why_payout_apart(std::string_view what) {
  return fmt::format(
      "Paid out at this desk while this PC was apart from the cloud, after another site had done it first ({} "
      "elsewhere first): the money left the clinic all the same, so the payout stands apart, paying no visit, until "
      "the referrer gives it back or it is settled",
      what);
}

// This PC's rows that did again what another site did first (a reversal of
// an entry reversed there, say), so that no money moved twice:
// - a payment of money that crossed a drawer (any tender but a wallet's)
//   stands, kept apart for follow-up (sql/changes/0522): in the day's
//   cash-up, out of its visit's figures, in the audit under who took or gave
//   it, and sent again so that the cloud and the other PCs hold it too;
// - a payout stands likewise, paying no visit (sql/changes/0586): the visits
//   it marked paid that the other site did not pay are owed again by the
//   cloud, which every PC then takes;
// - a row the cloud holds (a visit, a wallet) takes the cloud's row in its
//   place, unless a desk has changed it here since (its next push is judged
//   again);
// - any other row is removed, a payment with the receipt prints naming it;
//   a print of a payment kept apart goes again, after its payment.
// Each taken back is kept in the clinic's audit, which the desks read and
// which goes to the cloud, and apart for support; then the cloud's rows are
// written and the removals made as the cloud's changes, and the figures
// follow.
std::expected<void, std::string> take_back(server::db::Tx& tx, const std::vector<Parked>& undone) {
  if (undone.empty()) return {};
  std::vector<api::sync::Change> changes;
  std::string apart = "[";
  std::string paid_back = "[";
  auto listed = [](std::string& list, std::string_view id) {
    if (list.size() > 1) list += ',';
    json::append_quoted(list, id);
  };
  for (const auto& u : undone) {
    auto key = server::db::jsonb(std::string(u.change.key.text()));
    auto parsed = json::parse(u.change.key.text());
    if (!parsed) return std::unexpected(std::string("sync: a key that cannot be read"));
    const auto* id = parsed->find("id");
    const auto* id_text = id ? id->get_if<std::string>() : nullptr;
    auto told = done_elsewhere(u);
    if (u.change.table == "public.visit_payments") {
      auto kept = tx.query(kKeepApart, key, why_apart(told.what));
      if (!kept) return std::unexpected(kept.error().text());
      if (kept->rows() > 0) {
        if (id_text) listed(apart, *id_text);
        continue;
      }
    }
    if (u.change.table == "public.commission_payouts") {
      auto kept = tx.query(kKeepPayoutApart, key, why_payout_apart(told.what));
      if (!kept) return std::unexpected(kept.error().text());
      if (kept->rows() > 0) continue;
    }
    if (u.change.table == "public.receipt_prints") {
      auto again = tx.query(kPrintAgain, key);
      if (!again) return std::unexpected(again.error().text());
      if (again->affected() > 0) continue;
    }
    bool standing = told.standing && told.standing->get_if<json::Object>();
    if (standing) {
      auto since = tx.query(kWrittenSince, u.change.table, key);
      if (!since) return std::unexpected(since.error().text());
      if (since->row(0).boolean(0).value_or(true)) continue;
    }
    auto row = server::db::jsonb(std::string(u.change.row.text()));
    if (auto kept = tx.query(kTakenBack, u.change.table, key, row, u.message); !kept)
      return std::unexpected(kept.error().text());
    if (standing) {
      changes.push_back({u.change.table, std::move(*parsed), std::move(told.standing)});
      continue;
    }
    if (u.change.table == "public.visit_payments" && id_text) listed(paid_back, *id_text);
    changes.push_back({u.change.table, std::move(*parsed), std::nullopt});
  }
  if (auto ready = ssync::prepare_apply(tx, "cloud"); !ready) return std::unexpected(ready.error().text);
  if (!changes.empty()) {
    auto written = ssync::write_changes(tx, changes, std::nullopt);
    if (!written) return std::unexpected(written.error().text);
  }
  if (paid_back.size() > 1) {
    if (auto gone = tx.query(kPrintsGone, server::db::jsonb(paid_back + "]")); !gone)
      return std::unexpected(gone.error().text());
  }
  if (apart.size() > 1) {
    auto rows = R"({"public.visit_payments":)" + apart + "]}";
    if (auto refigured = tx.query(kRefigure, server::db::jsonb(std::move(rows))); !refigured)
      return std::unexpected(refigured.error().text());
  }
  return {};
}

// The page settled in one transaction, up to `next` (the page's own, or the
// last change answered before a failure): the parked changes, the outdated
// ones set aside, what the cloud took no longer parked or set aside for an
// older row, `pushed_to` moved and the log trimmed, and the cloud's rows
// written in place of the outdated ones. The changes set aside, for the log.
std::expected<std::vector<SetAside>, std::string> settle(server::db::Pool& pool, const Page& page,
                                                         const ssync::LogPosition& next, bool whole, bool restored,
                                                         Outcome& outcome) {
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  if (auto taken = taken_rows(page, outcome)) {
    if (auto unparked = tx->query(kUnpark, server::db::jsonb(*taken)); !unparked)
      return std::unexpected(unparked.error().text());
    if (auto dropped = drop_superseded(*tx, std::move(*taken)); !dropped) return std::unexpected(dropped.error());
  }
  for (const auto& p : outcome.parked) {
    auto row = p.change.row.text() == "null" ? server::db::null(server::db::Type::Jsonb)
                                             : server::db::jsonb(std::string(p.change.row.text()));
    if (auto kept =
            tx->query(kPark, p.change.table, server::db::jsonb(std::string(p.change.key.text())), row, p.message);
        !kept)
      return std::unexpected(kept.error().text());
  }
  std::vector<SetAside> set_aside;
  std::vector<api::sync::Change> cloud_rows;
  for (auto& outdated : outcome.outdated) {
    auto kept = set_aside_locally(outdated.local);
    if (!kept) return std::unexpected(kept.error());
    // This PC's own push after the backup was made left the cloud's row as
    // the backup holds it: nothing is lost, nothing to look at.
    bool same = kept->row && outdated.cloud.row && json::to_json(*kept->row) == json::to_json(*outdated.cloud.row);
    if (!same) {
      if (auto recorded = record_set_aside(*tx, *kept); !recorded) return std::unexpected(recorded.error());
      set_aside.push_back(std::move(*kept));
    }
    cloud_rows.push_back(std::move(outdated.cloud));
  }
  if (auto moved = sync_state_set(*tx, "pushed_to", ssync::to_string(next)); !moved)
    return std::unexpected(moved.error());
  if (auto trimmed = tx->query(kTrim, next.tx, next.seq); !trimmed) return std::unexpected(trimmed.error().text());
  // A page that was not full, settled whole, read every entry the restore left.
  if (restored && whole && !page.more) {
    if (auto done = tx->query(kRestoreDone, kRestoredFrom); !done) return std::unexpected(done.error().text());
  }
  if (auto taken_back = take_back(*tx, outcome.undone); !taken_back) return std::unexpected(taken_back.error());
  if (!cloud_rows.empty()) {
    auto written = apply_remote_changes(*tx, std::move(cloud_rows));
    if (!written) return std::unexpected(written.error());
    for (auto& kept : written->set_aside) set_aside.push_back(std::move(kept));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  return set_aside;
}

}  // namespace

std::expected<bool, StepFailure> push_changes(server::db::Pool& pool, const cloud::CloudClient& client) {
  auto stored = sync_state_get(pool, "pushed_to");
  if (!stored) return std::unexpected(stored.error());
  auto after = ssync::parse_position(stored->value_or("0.0"));
  if (!after) return std::unexpected(std::string("pushed_to is not a log position"));
  auto restored_from = sync_state_get(pool, kRestoredFrom);
  if (!restored_from) return std::unexpected(restored_from.error());
  auto epoch = sync_state_get(pool, kEpoch);
  if (!epoch) return std::unexpected(epoch.error());
  auto page = read_page(pool, *after);
  if (!page) return std::unexpected(page.error());
  cloud::LogPlace place{ssync::to_string(*after), std::move(*epoch), *restored_from};
  Outcome outcome{.first = page->changes.data()};
  std::expected<void, cloud::Failure> sent;
  // The cloud learns of a restore before any change of it, and even when
  // nothing is left to push: this log starts over, perhaps below the
  // positions the cloud has written, and the cloud takes its new epoch from
  // that push, which no refused change can hold back.
  if (*restored_from && (page->changes.empty() || *after == ssync::LogPosition{"0", 0})) {
    auto told = cloud::push(client, std::span<const StoredChange>(), place);
    if (!told) sent = std::unexpected(std::move(told.error()));
  }
  if (sent && !page->changes.empty()) sent = send_all(client, page->changes, place, outcome);
  // A visit or person whose number is not this PC's to land under: its rows
  // under numbers other rows took get new ones (the refused one among them,
  // and what names them follows), which the next round sends; when none
  // does, the refusal stands and the change is parked as any.
  if (outcome.number_taken) {
    auto renumbered = renumber_refused(pool, client);
    if (!renumbered) return std::unexpected(std::move(renumbered.error()));
    if (*renumbered == 0) {
      outcome.parked.push_back(*outcome.number_taken);
      outcome.settled = outcome.number_taken->place + 1;
    }
    if (outcome.settled == 0) return true;
  }
  // The batches answered before a failure stand: a change parked there is
  // kept, and the next round starts after them, never sending them again.
  if (!sent && outcome.settled == 0) return std::unexpected(cloud_step_failure(pool, std::move(sent.error())));
  bool whole = sent.has_value();
  const auto& next = whole ? page->next : page->positions[outcome.settled - 1];
  auto settled = settle(pool, *page, next, whole, restored_from->has_value(), outcome);
  if (!settled) return std::unexpected(settled.error());
  for (const auto& p : outcome.parked)
    log::warn(kLog, "sync: parked {} {}: {}", p.change.table, p.change.key.text(), p.message);
  for (const auto& u : outcome.undone)
    log::warn(kLog, "sync: done elsewhere first {} {}: {}", u.change.table, u.change.key.text(), u.message);
  if (outcome.resent > 0)
    log::info(kLog, "sync: the cloud had written {} of the changes sent before (this log up to {}), not again",
              outcome.resent, outcome.written_to.value_or("?"));
  log_set_aside(*settled);
  if (outcome.number_taken) return true;
  if (!sent) return std::unexpected(cloud_step_failure(pool, std::move(sent.error())));
  return page->more;
}

}  // namespace zizo::workstation::sync
