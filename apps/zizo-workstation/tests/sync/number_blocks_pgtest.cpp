// Number blocks of a workstation and the cloud's block reservation.

#include "sync_db.hpp"

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace zizo::workstation::sync_test {
namespace {

// The blocks have no clinic column (a workstation serves one clinic), so each
// test starts from an empty block table of one shared database.
SyncDb& blocks_db() {
  static std::unique_ptr<SyncDb> db = SyncDb::fresh();
  EXPECT_TRUE(db->sql("delete from public.zizo_id_blocks"));
  return *db;
}

void add_block(SyncDb& db, std::string_view entity, std::int64_t first, std::int64_t last) {
  auto added =
      db.sql("insert into public.zizo_id_blocks (entity, next_id, last_id) values ($1, $2, $3)", entity, first, last);
  ASSERT_TRUE(added) << added.error().message;
}

std::string take(sdb::Connection& connection, std::string_view sql, const std::string& org) {
  return value_of(connection.query(sql, sdb::uuid(org)));
}

constexpr std::string_view kReceipt = "select public.allocate_receipt_serial($1)";

TEST(NumberBlocks, AReceiptBlockHandsOutConsecutiveNumbersUntilItIsSpent) {
  auto& db = blocks_db();
  auto org = db.clinic();
  add_block(db, "receipt", 301, 600);
  auto desk = db.connect_as_service();
  EXPECT_EQ(take(desk, kReceipt, org), "301");
  EXPECT_EQ(take(desk, kReceipt, org), "302");
  EXPECT_EQ(db.value("select public.zizo_ids_left('receipt')"), "298");
  EXPECT_EQ(take(desk, "select max(public.allocate_receipt_serial($1)) from generate_series(1, 298)", org), "600");
  EXPECT_EQ(db.value("select count(*) from public.zizo_id_blocks"), "0");
  EXPECT_EQ(take(desk, kReceipt, org), "<error: WORKSTATION_IDS_EXHAUSTED: receipt>");
}

TEST(NumberBlocks, ARequestIsServedWholeByTheOldestBlockThatHoldsIt) {
  auto& db = blocks_db();
  auto org = db.clinic();
  add_block(db, "patients", 8, 10);
  add_block(db, "patients", 501, 1000);
  auto desk = db.connect_as_service();
  EXPECT_EQ(take(desk, "select public.allocate_numeric_id($1, 'patients', 5)", org), "501");
  EXPECT_EQ(db.value("select next_id from public.zizo_id_blocks where last_id = 10"), "8");
  EXPECT_EQ(take(desk, "select public.allocate_numeric_id($1, 'patients', 3)", org), "8");
  EXPECT_EQ(db.value("select string_agg(next_id || '-' || last_id, ',') from public.zizo_id_blocks"), "506-1000");
  EXPECT_EQ(db.value("select public.zizo_ids_left('patients')"), "495");
  EXPECT_EQ(db.value("select public.zizo_ids_left('patient_profiles')"), "0");
}

TEST(NumberBlocks, MrnAndSlipComeFromTheBlocksWhateverTheFloor) {
  auto& db = blocks_db();
  auto org = db.clinic();
  add_block(db, "slip", 41, 50);
  add_block(db, "mrn", 7, 7);
  EXPECT_EQ(db.value("select public.zizo_ids_left('mrn')"), "1");
  auto desk = db.connect_as_service();
  EXPECT_EQ(take(desk, "select public.next_org_sequence($1, 'slip', 9999)", org), "41");
  EXPECT_EQ(take(desk, "select public.allocate_mrn($1) like '%-000007'", org), "t");
  EXPECT_EQ(take(desk, "select public.allocate_mrn($1)", org), "<error: WORKSTATION_IDS_EXHAUSTED: mrn>");
  // Other sequences keep their counter on the workstation.
  EXPECT_EQ(take(desk, "select public.next_org_sequence($1, 'lab', 5)", org), "5");
  EXPECT_EQ(take(desk, "select public.next_org_sequence($1, 'lab', 0)", org), "6");
}

struct Refusal {
  std::string_view sql;
  std::string_view error;
};
constexpr Refusal kRefusals[] = {
    {"select public.allocate_numeric_id($1, 'receipt', 0)", "UNKNOWN_ID_ENTITY: receipt"},
    {"select public.allocate_numeric_id($1, 'patients', 1001)", "BAD_ID_COUNT: 1001"},
    {"select public.allocate_receipt_serial($1, 101)", "BAD_RECEIPT_COUNT: 101"},
    {"select public.zizo_take_ids('receipt', 0) from (select $1::uuid) a", "BAD_ID_COUNT: 0"},
    {"select public.zizo_reserve_ids($1, 'receipt', 0)", "BAD_RESERVE_COUNT: 0"},
    {"select public.zizo_reserve_ids($1, 'receipt', 1001)", "BAD_RESERVE_COUNT: 1001"},
    {"select public.zizo_reserve_ids($1, 'visit', 5)", "UNKNOWN_ID_ENTITY: visit"},
};

TEST(NumberBlocks, RefusesUnknownEntitiesAndCountsOutOfRangeAndLeavesTheBlocks) {
  auto& db = blocks_db();
  auto org = db.clinic();
  add_block(db, "receipt", 1, 500);
  add_block(db, "patients", 1, 5000);
  auto desk = db.connect_as_service();
  for (const auto& r : kRefusals) EXPECT_EQ(take(desk, r.sql, org), "<error: " + std::string(r.error) + ">") << r.sql;
  EXPECT_EQ(db.value("select sum(next_id) from public.zizo_id_blocks"), "2");
}

TEST(NumberBlocks, AMemberTakesNumbersOnlyForTheirOwnClinic) {
  auto& db = blocks_db();
  auto own = db.clinic();
  auto other = db.clinic();
  add_block(db, "receipt", 1, 10);
  auto user =
      db.value("insert into auth.users (id, email) values (gen_random_uuid(), 'desk@clinic.test') returning id");
  ASSERT_TRUE(db.sql("insert into public.profiles (id, organization_id, role, full_name) values ($1, $2, 'admin', 'A')",
                     sdb::uuid(user), sdb::uuid(own)));
  auto desk = db.connect_as_member(user);
  EXPECT_EQ(take(desk, kReceipt, own), "1");
  EXPECT_EQ(take(desk, kReceipt, other), "<error: ORG_MISMATCH: cannot allocate a receipt for another organisation>");
  auto anon = db.connect();
  EXPECT_EQ(take(anon, kReceipt, own), "<error: ORG_MISMATCH: cannot allocate a receipt for another organisation>");
}

TEST(NumberBlocks, ARolledBackTakeGivesItsNumbersBack) {
  auto& db = blocks_db();
  auto org = db.clinic();
  add_block(db, "receipt", 1, 1);
  auto desk = db.connect_as_service();
  ASSERT_TRUE(desk.exec_script("begin"));
  EXPECT_EQ(take(desk, kReceipt, org), "1");
  ASSERT_TRUE(desk.exec_script("rollback"));
  EXPECT_EQ(take(desk, kReceipt, org), "1");
}

// Two desks registering at once on two connections: every number of the block
// is handed out exactly once, and the takes the block cannot serve are refused.
TEST(NumberBlocks, TwoConcurrentCallersNeverShareANumber) {
  auto& db = blocks_db();
  auto org = db.clinic();
  add_block(db, "receipt", 1, 100);
  auto caller = [&] {
    auto desk = db.connect_as_service();
    std::vector<std::string> got;
    for (int i = 0; i < 60; ++i) got.push_back(take(desk, kReceipt, org));
    return got;
  };
  auto first = std::async(std::launch::async, caller);
  auto second = std::async(std::launch::async, caller);
  auto all = first.get();
  auto more = second.get();
  all.insert(all.end(), more.begin(), more.end());

  std::set<long> numbers;
  int exhausted = 0;
  for (const auto& v : all) {
    if (v == "<error: WORKSTATION_IDS_EXHAUSTED: receipt>") {
      ++exhausted;
    } else {
      EXPECT_TRUE(numbers.insert(std::stol(v)).second) << "handed out twice: " << v;
    }
  }
  EXPECT_EQ(exhausted, 20);
  ASSERT_EQ(numbers.size(), 100u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 100);
}

// A taker that waited for the lock of a block that the first taker spent
// passes it over and takes from the next block.
TEST(NumberBlocks, AWaitingCallerPassesOverTheBlockTheFirstOneSpent) {
  auto& db = blocks_db();
  auto org = db.clinic();
  add_block(db, "receipt", 1, 1);
  add_block(db, "receipt", 10, 19);
  auto first = db.connect_as_service();
  ASSERT_TRUE(first.exec_script("begin"));
  EXPECT_EQ(take(first, kReceipt, org), "1");

  auto second = std::async(std::launch::async, [&] {
    auto desk = db.connect_as_service();
    return take(desk, kReceipt, org);
  });
  bool waiting = false;
  for (int i = 0; i < 500 && !waiting; ++i) {
    waiting = db.value("select count(*) from pg_catalog.pg_locks where not granted") != "0";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting);
  ASSERT_TRUE(first.exec_script("commit"));
  EXPECT_EQ(second.get(), "10");
}

TEST(ReserveIds, ConsecutiveReservationsForANewClinicFollowEachOther) {
  auto& db = blocks_db();
  auto org = db.clinic();
  auto cloud = db.connect_as_service();
  EXPECT_EQ(take(cloud, "select public.zizo_reserve_ids($1, 'receipt', 50)", org), "1");
  EXPECT_EQ(take(cloud, "select public.zizo_reserve_ids($1, 'receipt', 50)", org), "51");
  EXPECT_EQ(take(cloud, "select public.zizo_reserve_ids($1, 'slip', 10)", org), "1");
  EXPECT_EQ(take(cloud, "select public.zizo_reserve_ids($1, 'slip', 10)", org), "11");
  auto anon = db.connect();
  EXPECT_TRUE(take(anon, "select public.zizo_reserve_ids($1, 'receipt', 5)", org).starts_with("<error: ORG_MISMATCH"));
}

}  // namespace
}  // namespace zizo::workstation::sync_test
