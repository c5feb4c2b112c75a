// Two workstations of one clinic and the real cloud: the first copy, the push
// of the desks' writes and the pull of the other PC's, with a proxy that
// drops or holds the cloud's replies.

#include "reply_proxy.hpp"
#include "sync_client.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/workstation/sync/copy.hpp"
#include "zizo/workstation/sync/pull.hpp"
#include "zizo/workstation/sync/push.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <thread>

namespace zizo::workstation::sync_test {
namespace {

using sync::copy_clinic;
using sync::pull_page;
using sync::push_changes;

// The whole row as one jsonb text, so one string comparison between a PC and the cloud covers
// every column. jsonb keeps its keys in an order of its own, so the order of the columns in the
// two databases does not matter.
constexpr std::string_view kPatientRow = "select to_jsonb(p)::text from public.patients p where id = $1::bigint";

// Each test starts with both PCs past their first copy of the clinic. The helpers turn every
// outcome into text, so a failed comparison prints the error itself rather than a bare false.
class SyncClient : public CloudSuite {
 protected:
  // The base is set up first, because the clients and both PCs are used right after it. A fatal
  // failure here makes gtest skip the test's body, so no test runs on a PC whose copy did not
  // finish.
  void SetUp() override {
    CloudSuite::SetUp();
    auto one = pc1();
    auto two = pc2();
    ASSERT_EQ(copied(*w1_, one), "");
    ASSERT_EQ(copied(*w2_, two), "");
  }

  // Success is the empty string here, while a push or a pull that succeeds answers with a word.
  static std::string copied(SyncDb& pc, const cloud::CloudClient& client) {
    auto done = copy_clinic(pc.admin(), client);
    return done ? "" : done.error().text();
  }
  // "more", "done" or the error text.
  static std::string pushed(SyncDb& pc, const cloud::CloudClient& client) {
    auto done = push_changes(pc.admin(), client);
    return done ? (*done ? "more" : "done") : done.error().text();
  }
  static std::string pulled(SyncDb& pc, const cloud::CloudClient& client) {
    // One call goes on through page after page: 1,200 waiting rows, three pages, end in a single
    // "done". "more" means that it stopped with changes written and others still waiting.
    auto done = pull_page(pc.admin(), client);
    return done ? (done->more ? "more" : "done") : done.error().text();
  }
  static std::string state(SyncDb& pc, std::string_view key) {
    // Three outcomes stay apart: a failed read, a key never set, and a value. The angle brackets
    // keep the first two from being taken for a position.
    auto value = sync::sync_state_get(pc.admin(), key);
    if (!value) return "<error: " + value.error() + ">";
    return value->value_or("<none>");
  }
  // The patients `first` + 1 to `first` + `count` of `clinic`, written at the cloud.
  static bool cloud_patients(const std::string& clinic, std::int64_t first, int count) {
    // The ids start one above the base: 50000000 and 1234 give 50000001 to 50001234. Tests that
    // use this must keep their ranges apart, since the cloud's table is shared, and each slip
    // number is built from the id, so it differs too.
    return cloud_sql_->acquire()
        .value()
        ->query(
            "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
            " net_amount, total_amount, paid_amount, payment_status)"
            " select $2::bigint + n, $1, 'S-' || ($2::bigint + n), 'Cloud', 'Obi', '30', 'F', '0803', 0, 0, 0,"
            " 'paid' from generate_series(1, $3::int) n",
            sdb::uuid(clinic), first, count)
        .has_value();
  }
  // Waits until a push reads every entry of the PC's log: a transaction
  // anywhere in the cluster (an autovacuum's, say) holds the log's bound back
  // while it runs, and a push then sends nothing yet.
  static bool readable(SyncDb& pc) {
    // Every transaction below the snapshot's xmin has ended. With 900 as the log's highest tx, a
    // transaction 880 still running keeps xmin at 880 and the answer false; once the oldest one
    // running is 905, it is true. An empty log has no maximum, and the coalesce makes that count
    // as readable.
    return zizo::testing::eventually([&] {
      return pc.value(
                 "select coalesce(max(tx) < pg_snapshot_xmin(pg_current_snapshot()), true)::text"
                 " from public.zizo_sync_log") == "true";
    });
  }
  // The same at the cloud, before a pull: a page ends at the log's bound.
  static bool cloud_readable() {
    // Without this wait a pull could answer "done" while the change the test looks for still lies
    // beyond the bound. The maximum is taken over the whole log, not over one clinic's entries.
    return zizo::testing::eventually([] {
      return cloud_value(
                 "select coalesce(max(tx) < pg_snapshot_xmin(pg_current_snapshot()), true)::text"
                 " from public.zizo_sync_log") == "true";
    });
  }
  // The patient's row at the cloud, as the workstation would hold it.
  static std::string cloud_patient(const std::string& id) { return cloud_value(kPatientRow, id); }
  // Another clinic, on PC1 as a pull would have left it (logged as the
  // cloud's): a desk row naming it is one the cloud refuses.
  std::string other_clinic_on_pc1() {
    auto other = w1_->new_uuid();
    // The last argument keeps the setting to this transaction, so desk writes made later on the
    // same connection are not logged as the cloud's. A push sends the entries without an origin,
    // so this mark also keeps the clinic's own row out of it.
    auto tx = sdb::Tx::begin(w1_->admin(), "select set_config('zizo.origin', 'cloud', true)");
    // The steps stop at the first that fails. The failure is recorded without ending the test,
    // because gtest's fatal assertions cannot be used in a function that returns a value.
    if (!tx ||
        !tx->query("insert into public.organizations (id, name, slug) values ($1, 'Other', $2)", sdb::uuid(other),
                   "other-" + other) ||
        !tx->commit())
      ADD_FAILURE() << "the other clinic was not written";
    return other;
  }
};

TEST_F(SyncClient, APatientWrittenOnOnePcReachesTheOtherAndItsDeletionComesBack) {
  auto id = desk_patient(*w1_, clinic_.organization_id);
  auto one = pc1();
  auto two = pc2();
  ASSERT_EQ(pushed(*w1_, one), "done");
  EXPECT_EQ(cloud_patient(id), w1_->value(kPatientRow, id)) << "every column as the desk wrote it";
  // The push has answered, but its entry may still lie beyond the bound of the cloud's log, and
  // the pull would then miss it.
  ASSERT_TRUE(cloud_readable());
  ASSERT_EQ(pulled(*w2_, two), "done");
  EXPECT_EQ(w2_->value(kPatientRow, id), w1_->value(kPatientRow, id));

  // Asks the cloud directly from W1's own position, so the changes can be looked at without being
  // written to W1 or moving its position.
  auto again = cloud::pull(one, state(*w1_, "pulled_to"));
  ASSERT_TRUE(again) << again.error().text();
  // Changes of other tables are let through, and an empty page passes as well.
  for (const auto& change : again->changes)
    EXPECT_FALSE(change.table == "public.patients") << "W1 gets its own patient back";
  EXPECT_EQ(w2_->value("select count(*) from public.zizo_sync_log where origin is null"), "0")
      << "the pulled row is logged as the cloud's, never pushed back";

  // The way back: a row that came to W2 by a pull is deleted there as a desk would do it, and the
  // deletion has to travel as a change of its own.
  ASSERT_TRUE(w2_->sql("delete from public.patients where id = $1::bigint", id));
  ASSERT_EQ(pushed(*w2_, two), "done");
  EXPECT_EQ(cloud_value("select count(*) from public.patients where id = $1::bigint", id), "0");
  ASSERT_TRUE(cloud_readable());
  ASSERT_EQ(pulled(*w1_, one), "done");
  EXPECT_EQ(w1_->value("select count(*) from public.patients where id = $1::bigint", id), "0");
}

TEST_F(SyncClient, SixHundredTwentyEntriesGoInTwoPushes) {
  for (int i = 0; i < 620; ++i) desk_patient(*w1_, clinic_.organization_id);
  auto one = pc1();
  // A push takes at most 500 entries of the log, so 120 of the 620 are left for the next.
  EXPECT_EQ(pushed(*w1_, one), "more");
  // 620 less the 499 settled entries: the 120 not yet sent, and the 500th, which marks how far the
  // push came.
  EXPECT_EQ(w1_->value("select count(*) from public.zizo_sync_log where origin is null"), "121")
      << "the 500th entry stays until a later push passes it";
  EXPECT_EQ(pushed(*w1_, one), "done");
  // Counted without the origin filter used above, so entries logged as the cloud's must be gone
  // too.
  EXPECT_EQ(w1_->value("select count(*) from public.zizo_sync_log"), "0");
  EXPECT_EQ(cloud_value("select count(*) from public.patients where organization_id = $1",
                        sdb::uuid(clinic_.organization_id)),
            "620");
  EXPECT_EQ(pushed(*w1_, one), "done") << "nothing left: no request, nothing moves back";
}

TEST_F(SyncClient, AnUnpushedEditSurvivesThePullAndEndsOnTheCloud) {
  auto id = desk_patient(*w1_, clinic_.organization_id);
  auto one = pc1();
  auto two = pc2();
  ASSERT_EQ(pushed(*w1_, one), "done");
  ASSERT_EQ(pulled(*w2_, two), "done");
  // W2's edit reaches the cloud first. W1 then edits the same patient without having seen it, so
  // the pull below brings a row that W1 has changed itself.
  ASSERT_TRUE(w2_->sql("update public.patients set first_name = 'Cloud' where id = $1::bigint", id));
  ASSERT_EQ(pushed(*w2_, two), "done");
  ASSERT_TRUE(w1_->sql("update public.patients set first_name = 'Local' where id = $1::bigint", id));

  // The pull ends normally although the cloud's version of this row must not replace the desk's:
  // an edit still waiting in the log takes precedence over a pulled row.
  ASSERT_EQ(pulled(*w1_, one), "done");
  EXPECT_EQ(w1_->value("select first_name from public.patients where id = $1::bigint", id), "Local");
  // W1's edit arrives at the cloud after W2's, so it is the one that stands, and the last pull
  // carries it to W2.
  ASSERT_EQ(pushed(*w1_, one), "done");
  EXPECT_EQ(cloud_value("select first_name from public.patients where id = $1::bigint", id), "Local");
  ASSERT_EQ(pulled(*w2_, two), "done");
  EXPECT_EQ(w2_->value("select first_name from public.patients where id = $1::bigint", id), "Local");
}

TEST_F(SyncClient, ARowTheCloudRefusesIsParkedAndTheRestArrive) {
  auto other = other_clinic_on_pc1();
  std::vector<std::string> ids;
  // Only the patient at index 317 names the other clinic, in the middle of the page, so good rows
  // lie on both sides of the refused one.
  for (int i = 0; i < 500; ++i) ids.push_back(desk_patient(*w1_, i == 317 ? other : clinic_.organization_id));
  auto one = pc1();
  zizo::testing::LogCapture log;
  // The 500 entries fill one page exactly, so the push answers "more" although nothing new lies
  // behind them.
  EXPECT_EQ(pushed(*w1_, one), "more");
  // The range runs from the first patient written to the last, so the one missing from the 500 is
  // the refused row.
  EXPECT_EQ(cloud_value("select count(*) from public.patients where id between $1::bigint and $2::bigint", ids.front(),
                        ids.back()),
            "499");
  // The parked change keeps the row and the cloud's message as well as the key. The key is read as
  // jsonb text, which has a space after the colon; the log line checked below has none. The
  // doubled braces are fmt's way to write one.
  EXPECT_EQ(w1_->value("select table_name || ' ' || key::text || ' ' || (row ->> 'organization_id') || ' ' || message "
                       "from public.zizo_sync_parked"),
            fmt::format("public.patients {{\"id\": {}}} {} cloud said 422: sync: a public.patients row of another "
                        "clinic",
                        ids[317], other));
  EXPECT_EQ(log.count(fmt::format(
                "warning zizo_workstation::sync: sync: parked public.patients {{\"id\":{}}}: cloud said 422: sync: a "
                "public.patients row of another clinic",
                ids[317])),
            1)
      << log.text();
  EXPECT_EQ(w1_->value("select count(*) from public.zizo_sync_log where origin is null"), "1")
      << "the 500th entry stays until a later push passes it";
  // Only the entry already passed is left, so this push has nothing to send and just clears it.
  EXPECT_EQ(pushed(*w1_, one), "done");
  EXPECT_EQ(w1_->value("select count(*) from public.zizo_sync_parked"), "1") << "the parked change is not sent again";
}

TEST_F(SyncClient, FortySignaturesOfSevenHundredKilobytesArriveInBatchesUnderTheLimit) {
  // The proxy stands between W1 and the cloud to count the requests; nothing is held or dropped in
  // this test.
  ReplyProxy proxy(cloud_->port());
  auto through = client(proxy.url(), clinic_.token_1);
  ASSERT_TRUE(
      w1_->sql("insert into public.zizo_signatures (organization_id, owner_id, image)"
               " select $1, gen_random_uuid(), 'data:image/png;base64,' || repeat('A', 700000)"
               " from generate_series(1, 40)",
               sdb::uuid(clinic_.organization_id)));
  // Forty entries are far below the 500 of a page, so one call sends them all, and it is the size
  // of the bodies that splits them.
  EXPECT_EQ(pushed(*w1_, through), "done");
  // The prefix has 22 characters, so each image is 700,022 long and the forty come to 28,000,880
  // bytes. 16 MiB is 16,777,216 bytes: 23 images fit, 24 would already be 16,800,528, so two
  // bodies are the fewest possible.
  EXPECT_EQ(cloud_value("select count(*) from public.zizo_signatures where organization_id = $1 and length(image) = "
                        "700022",
                        sdb::uuid(clinic_.organization_id)),
            "40");
  EXPECT_EQ(proxy.count("/sync/v1/push"), 2u) << "28 MB in two bodies under 16 MiB";
}

TEST_F(SyncClient, APushWhoseReplyIsDroppedIsSentAgain) {
  ReplyProxy proxy(cloud_->port());
  auto through = client(proxy.url(), clinic_.token_1);
  auto id = desk_patient(*w1_, clinic_.organization_id);
  auto before = state(*w1_, "pushed_to");
  // The push has to send its request for the drop to strike. With the entry beyond the log's bound
  // it would send nothing and report no error.
  ASSERT_TRUE(readable(*w1_));
  proxy.arm("/sync/v1/push", ReplyProxy::Action::Drop);
  EXPECT_TRUE(pushed(*w1_, through).starts_with("cloud unreachable: "));
  EXPECT_EQ(cloud_value("select count(*) from public.patients where id = $1::bigint", id), "1") << "the cloud acted";
  // Without a reply the PC cannot know that the cloud acted, so neither its position nor its log
  // may move. That is what makes the next push send the same entry again.
  EXPECT_EQ(state(*w1_, "pushed_to"), before);
  EXPECT_EQ(w1_->value("select count(*) from public.zizo_sync_log where origin is null"), "1");

  EXPECT_EQ(pushed(*w1_, through), "done");
  EXPECT_EQ(proxy.count("/sync/v1/push"), 2u);
  EXPECT_EQ(w1_->value("select count(*) from public.zizo_sync_log"), "0");
  EXPECT_EQ(cloud_patient(id), w1_->value(kPatientRow, id));
  // The cloud's own log holds a single entry for this patient: a second one would send the change
  // out to the other PCs again.
  EXPECT_EQ(cloud_value("select count(*) from public.zizo_sync_log where table_name = 'public.patients' and"
                        " key = jsonb_build_object('id', $1::bigint)",
                        id),
            "1")
      << "written once";
  // The cloud's raw reply shows that it knew the entry as one it had already taken, rather than
  // writing the same row twice.
  EXPECT_THAT(proxy.exchanges().back().reply, ::testing::HasSubstr(R"("applied":0,"resent":1,)"));
}

// PC1's edit reaches the cloud but not its reply; PC2 takes the edit and a
// desk there edits the patient again. PC1's push sent again must not put its
// older row back: the newer edit stands everywhere once all have synced.
TEST_F(SyncClient, AnEditMadeElsewhereAfterALostReplyStandsEverywhere) {
  ReplyProxy proxy(cloud_->port());
  auto through = client(proxy.url(), clinic_.token_1);
  auto two = pc2();
  auto id = desk_patient(*w1_, clinic_.organization_id);
  ASSERT_TRUE(readable(*w1_));
  // The new patient is pushed with its reply intact, so the reply lost below concerns the rename
  // alone.
  ASSERT_EQ(pushed(*w1_, through), "done");
  constexpr std::string_view kRename = "update public.patients set first_name = $2 where id = $1::bigint";
  constexpr std::string_view kName = "select first_name from public.patients where id = $1::bigint";

  ASSERT_TRUE(w1_->sql(kRename, id, "Older"));
  ASSERT_TRUE(readable(*w1_));
  proxy.arm("/sync/v1/push", ReplyProxy::Action::Drop);
  auto lost = pushed(*w1_, through);
  ASSERT_TRUE(lost.starts_with("cloud unreachable: ")) << lost;
  // Pulled as soon as the cloud's log lets the pull read it.
  ASSERT_TRUE(zizo::testing::eventually([&] {
    return pulled(*w2_, two) == "done" && w2_->value(kName, id) == "Older";
  })) << w2_->value(kName, id);
  // W2 must hold "Older" before this edit, so that "Newer" is plainly the later of the two and not
  // an edit made in parallel.
  ASSERT_TRUE(w2_->sql(kRename, id, "Newer"));
  ASSERT_TRUE(readable(*w2_));
  ASSERT_EQ(pushed(*w2_, two), "done");

  // W1 still has "Older" in its log and sends it again. The push succeeds, but the cloud must know
  // the entry as one it already took and leave the row alone.
  EXPECT_EQ(pushed(*w1_, through), "done");
  EXPECT_EQ(cloud_value(kName, id), "Newer");
  // Repeated, because a pull answers "done" even when the newest entry is still beyond the bound
  // of the cloud's log.
  EXPECT_TRUE(zizo::testing::eventually([&] {
    return pulled(*w1_, through) == "done" && pulled(*w2_, two) == "done" && w1_->value(kName, id) == "Newer" &&
           w2_->value(kName, id) == "Newer";
  })) << w1_->value(kName, id)
      << " " << w2_->value(kName, id);
  // Whole rows are compared, so the cloud and both PCs must agree on every column and not on the
  // name alone.
  EXPECT_EQ(cloud_patient(id), w1_->value(kPatientRow, id));
  EXPECT_EQ(w2_->value(kPatientRow, id), w1_->value(kPatientRow, id));
}

// The cloud refuses one change of a page alone, takes the next batch and the
// reply of the last batch is lost: the change parked and the batches answered
// stand, and the push sent again carries the rest alone.
TEST_F(SyncClient, ABatchAnsweredBeforeALostReplyStandsWithTheChangeItParked) {
  auto other = other_clinic_on_pc1();
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(desk_patient(*w1_, i == 1 ? other : clinic_.organization_id));
  ReplyProxy proxy(cloud_->port());
  auto through = client(proxy.url(), clinic_.token_1);
  // All four entries have to be readable at once: a push that saw fewer would split its batches
  // differently, and the drop would strike another request.
  ASSERT_TRUE(readable(*w1_));
  // 1 to 4 refused, 1 and 2 refused, 1 taken, 2 parked; the reply of 3 and 4 lost.
  proxy.arm("/sync/v1/push", ReplyProxy::Action::Drop, 1, 4);
  // A refused batch is halved until the bad change stands alone. That takes four answered requests
  // for patients 1 and 2; the fifth carries 3 and 4, and its reply is the one dropped.
  auto first = pushed(*w1_, through);
  EXPECT_TRUE(first.starts_with("cloud unreachable: ")) << first;
  EXPECT_EQ(w1_->value("select string_agg(key ->> 'id', ',') from public.zizo_sync_parked"), ids[1]);
  // The entry of patient 2 is the last one answered and marks the position; 3 and 4 are still
  // unanswered. There is no origin filter, so the other clinic's row, logged before them as the
  // cloud's, must be gone as well.
  EXPECT_EQ(w1_->value("select string_agg(key ->> 'id', ',' order by seq) from public.zizo_sync_log"),
            ids[1] + "," + ids[2] + "," + ids[3])
      << "the batches answered are settled; the last entry they passed stays until a later push passes it";

  EXPECT_EQ(pushed(*w1_, through), "done");
  // Five requests of the first push and one of the second, which carries 3 and 4 in a single
  // batch. More would mean that the settled changes were sent again.
  ASSERT_EQ(proxy.count("/sync/v1/push"), 6u);
  EXPECT_THAT(proxy.exchanges().back().reply, ::testing::HasSubstr(R"("applied":0,"resent":2,)"));
  EXPECT_EQ(w1_->value("select string_agg(key ->> 'id', ',') from public.zizo_sync_parked"), ids[1]);
  // The refused patient is left out here and checked on its own below. For 3 and 4 the single log
  // entry shows that the second sending wrote nothing new.
  for (const auto& id : {ids[0], ids[2], ids[3]}) {
    EXPECT_EQ(cloud_patient(id), w1_->value(kPatientRow, id));
    EXPECT_EQ(
        cloud_value("select count(*) from public.zizo_sync_log where key = jsonb_build_object('id', $1::bigint)", id),
        "1")
        << id;
  }
  EXPECT_EQ(cloud_value("select count(*) from public.patients where id = $1::bigint", ids[1]), "0");
}

// A clinic of its own: the copy counts every patient of it.
TEST_F(SyncClient, TheFirstCopyPagesEveryTableAndKeepsADeskWriteMadeWhileItRuns) {
  auto fresh = make_clinic();
  ASSERT_TRUE(cloud_patients(fresh.organization_id, 50000000, 1234));
  // A new workstation, since both PCs of the fixture already hold another clinic.
  auto pc = SyncDb::fresh();
  ReplyProxy proxy(cloud_->port());
  auto through = client(proxy.url(), fresh.token_1);
  // Only a request for a later page carries "after=", so the first page of patients passes and the
  // second is held.
  proxy.arm("table=public.patients&after=", ReplyProxy::Action::Hold);
  zizo::testing::LogCapture log;
  std::string copy_error = "<running>";
  std::thread copying([&] { copy_error = copied(*pc, through); });
  // Kept in a variable and asserted only after the join: a fatal assertion here would leave the
  // test with the thread still running, and destroying a joinable std::thread ends the process.
  bool held = proxy.wait_held();
  std::string edited;
  if (held) {
    // The first page of patients is in; a desk edits one of them.
    edited = pc->value("select min(id)::text from public.patients");
    EXPECT_TRUE(pc->sql("update public.patients set first_name = 'Desk' where id = $1::bigint", edited));
  }
  // Called whether or not a request was held, so that the copy can end and the join returns. The
  // thread's result is read only after that join, so it needs no lock.
  proxy.release();
  copying.join();
  ASSERT_TRUE(held);
  ASSERT_EQ(copy_error, "");

  EXPECT_EQ(log.count("info zizo_workstation::sync: sync: copying the clinic from the cloud\n"), 1);
  EXPECT_EQ(log.count("info zizo_workstation::sync: sync: 1234 rows of public.patients\n"), 1) << log.text();
  EXPECT_EQ(log.count("info zizo_workstation::sync: sync: 1 rows of public.organizations\n"), 1);
  // A table without rows is reported too, so the log shows that it was reached.
  EXPECT_EQ(log.count("info zizo_workstation::sync: sync: 0 rows of public.zizo_signatures\n"), 1);
  EXPECT_EQ(proxy.count("table=public.patients"), 3u) << "500, 500 and 234";
  // The very first request names no table and brings the position. As it is taken before any row
  // is copied, a change made at the cloud during the copy lies after it and comes with a later
  // pull.
  auto first = proxy.exchanges().front();
  EXPECT_EQ(first.target, "/sync/v1/snapshot");
  EXPECT_EQ(state(*pc, "pulled_to"), text_member(first.reply, "position"));
  EXPECT_EQ(pc->value("select count(*) from public.patients"), "1234");

  // The desk's edit was made on a row already copied. It has to outlive the remaining pages and go
  // out like any other desk write.
  EXPECT_EQ(pushed(*pc, through), "done");
  EXPECT_EQ(cloud_value("select first_name from public.patients where id = $1::bigint", edited), "Desk");
}

// A table's next page is asked only once its page before is written: the
// failure of the second page of patients leaves the first in, and the copy
// is made whole the next time.
TEST_F(SyncClient, ACopyWhoseSecondPageFailsKeepsTheFirstAndIsMadeTheNextTime) {
  auto fresh = make_clinic();
  ASSERT_TRUE(cloud_patients(fresh.organization_id, 52000000, 1234));
  auto pc = SyncDb::fresh();
  ReplyProxy proxy(cloud_->port());
  auto through = client(proxy.url(), fresh.token_1);
  proxy.arm("table=public.patients&after=", ReplyProxy::Action::Fail);
  EXPECT_TRUE(copied(*pc, through).starts_with("cloud said 500"));
  // The position is stored only when the copy is whole, so its absence marks a workstation that
  // still needs one.
  EXPECT_EQ(state(*pc, "pulled_to"), "<none>");
  EXPECT_EQ(pc->value("select count(*) from public.patients"), "500");

  // The second run meets the 500 patients already there and must neither fail on them nor double
  // them.
  EXPECT_EQ(copied(*pc, through), "");
  EXPECT_EQ(pc->value("select count(*) from public.patients"), "1234");
  EXPECT_EQ(pc->value("select count(*) from public.organizations"), "1");
}

// 1,200 patients written at the cloud: three pages for the other PC, the
// second asked while the first is written.
class PullAhead : public SyncClient {
 protected:
  void SetUp() override {
    SyncClient::SetUp();
    auto two = pc2();
    // Takes everything already waiting first, so the 1,200 patients written next are all that the
    // test's own pull has to bring.
    ASSERT_EQ(pulled(*w2_, two), "done");
    // The tests share the cloud: each its own ids.
    static int tests = 0;
    // The static counter outlives the fixture, which gtest builds anew for each test. The first
    // gets 60010000 and so patients 60010001 to 60011200, the second starts from 60020000.
    first_ = std::to_string(60000000 + 10000 * ++tests);
    ASSERT_TRUE(cloud_patients(clinic_.organization_id, std::stoll(first_), 1200));
  }
  std::string arrived() {
    return w2_->value("select count(*) from public.patients where id between $1::bigint + 1 and $1::bigint + 1200",
                      first_);
  }
  std::string first_;
};

TEST_F(PullAhead, APageAskedAheadThatFailsLeavesThePageBeforeItWrittenWithItsPosition) {
  ReplyProxy proxy(cloud_->port());
  auto through = client(proxy.url(), clinic_.token_2);
  proxy.arm("/sync/v1/pull", ReplyProxy::Action::Hold);
  std::string outcome = "<running>";
  std::thread pulling([&] { outcome = pulled(*w2_, through); });
  bool held = proxy.wait_held();
  // Armed while the first request is held, so it strikes the next one, the page asked ahead. The
  // order matters: after the release that request could go out before the failure is armed.
  proxy.arm("/sync/v1/pull", ReplyProxy::Action::Fail);
  proxy.release();
  pulling.join();
  ASSERT_TRUE(held);

  // The failure of the page asked ahead is not reported: the page before it is in, so the answer
  // is "more", and the next call meets the error if it lasts.
  EXPECT_EQ(outcome, "more");
  EXPECT_EQ(arrived(), "500");
  ASSERT_EQ(proxy.count("/sync/v1/pull"), 2u);
  // The position is the one the first page's reply named, so nothing written is asked for again
  // and nothing unwritten is skipped.
  EXPECT_EQ(state(*w2_, "pulled_to"), text_member(proxy.exchanges().front().reply, "next"));

  EXPECT_EQ(pulled(*w2_, through), "done");
  EXPECT_EQ(arrived(), "1200");
  auto asked = proxy.exchanges();
  ASSERT_EQ(asked.size(), 4u) << "the failed page again, and the last one asked ahead";
  // The same target means the same position: the failed request had not moved it.
  EXPECT_EQ(asked[2].target, asked[1].target);
}

TEST_F(PullAhead, APageThatFailsToBeWrittenDropsThePageAskedAheadAndKeepsItsPosition) {
  ReplyProxy proxy(cloud_->port());
  auto through = client(proxy.url(), clinic_.token_2);
  auto before = state(*w2_, "pulled_to");
  // A desk's insert of the first page's first patient, not yet committed,
  // holds the page's write until the page's connection breaks.
  auto desk = w2_->connect();
  ASSERT_TRUE(desk.query("begin"));
  ASSERT_TRUE(
      desk.query("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
                 " net_amount, total_amount, paid_amount, payment_status)"
                 " values ($2::bigint + 1, $1, 'D-1', 'Desk', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid')",
                 sdb::uuid(clinic_.organization_id), first_));
  std::string outcome = "<running>";
  std::thread pulling([&] { outcome = pulled(*w2_, through); });
  // Finds the backend that waits for a lock in this PC's database, which is the one writing the
  // page against the desk's open insert.
  constexpr std::string_view kWaiting =
      "select pid::text from pg_stat_activity where datname = current_database() and wait_event_type = 'Lock'";
  std::string page;
  // The condition also stores the pid it finds, which the termination below needs. While nothing
  // waits, the value begins with an angle bracket instead.
  bool waiting = zizo::testing::eventually([&] { return !(page = w2_->value(kWaiting)).starts_with("<"); });
  if (waiting) {
    EXPECT_EQ(w2_->value("select pg_terminate_backend($1::int)::text", page), "true");
  }
  pulling.join();
  // Only after the join: an earlier rollback would free the row, and the page might be written
  // before its connection ends. It must still come before the next pull, which would otherwise
  // wait on the same row.
  EXPECT_TRUE(desk.query("rollback"));
  ASSERT_TRUE(waiting);

  // The outcome is neither of the two words of success, so it is an error's text, whose wording is
  // left open.
  EXPECT_NE(outcome, "more");
  EXPECT_NE(outcome, "done");
  EXPECT_EQ(state(*w2_, "pulled_to"), before);
  // None of the first page is in, nor any of the second, although that one had been asked for:
  // writing it would have left a gap before it.
  EXPECT_EQ(arrived(), "0");
  EXPECT_EQ(proxy.count("/sync/v1/pull"), 2u) << "the page and the one asked ahead";

  EXPECT_EQ(pulled(*w2_, through), "done");
  EXPECT_EQ(arrived(), "1200");
  // The third request repeats the first, so the pull starts again from the page that was not
  // written.
  EXPECT_EQ(proxy.exchanges()[2].target, proxy.exchanges()[0].target);
}

}  // namespace
}  // namespace zizo::workstation::sync_test
