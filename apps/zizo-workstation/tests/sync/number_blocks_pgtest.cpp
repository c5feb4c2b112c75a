// Number blocks of a workstation and the cloud's block reservation.

#include "sync_db.hpp"
#include "zizo/testing/eventually.hpp"

#include <future>
#include <set>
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

// Who takes numbers, each the way production opens its transaction: the
// service role with the role alone (begin_control, the sync) or with a
// service token's claims (begin_as), and a signed-in member of the clinic.
enum class Taker { Service, ServiceToken, Member };
constexpr Taker kTakers[] = {Taker::Service, Taker::ServiceToken, Taker::Member};

std::string_view name_of(Taker taker) {
  switch (taker) {
    case Taker::Service:
      return "service role";
    case Taker::ServiceToken:
      return "service token";
    case Taker::Member:
      return "member";
  }
  return "?";
}

// A clinic and the request transactions of one taker for it.
class TakerDesk {
 public:
  TakerDesk(SyncDb& db, Taker taker) : db_(db), taker_(taker), org_(db.clinic()) {
    if (taker == Taker::Member) member_ = db.member(org_, "admin");
  }
  const std::string& org() const { return org_; }

  sdb::Tx begin() {
    switch (taker_) {
      case Taker::Service:
        return db_.as_service();
      case Taker::ServiceToken:
        return db_.as_service_token();
      case Taker::Member:
        break;
    }
    return db_.as(member_);
  }

  // One request: `sql` with $1 the clinic (or `org`), committed when it succeeds.
  std::string take(std::string_view sql) { return take(sql, org_); }
  std::string take(std::string_view sql, const std::string& org) {
    auto tx = begin();
    auto answer = tx.query(sql, sdb::uuid(org));
    if (answer) {
      EXPECT_TRUE(tx.commit());
    }
    return value_of(answer);
  }

 private:
  SyncDb& db_;
  Taker taker_;
  std::string org_;
  std::string member_;
};

constexpr std::string_view kReceipt = "select public.allocate_receipt_serial($1)";
constexpr std::string_view kDenied = "<error: permission denied for function ";

TEST(NumberBlocks, AReceiptBlockHandsOutConsecutiveNumbersUntilItIsSpent) {
  for (auto taker : kTakers) {
    SCOPED_TRACE(name_of(taker));
    auto& db = blocks_db();
    TakerDesk desk(db, taker);
    add_block(db, "receipt", 301, 600);
    EXPECT_EQ(desk.take(kReceipt), "301");
    EXPECT_EQ(desk.take(kReceipt), "302");
    EXPECT_EQ(db.value("select public.zizo_ids_left('receipt')"), "298");
    EXPECT_EQ(desk.take("select max(public.allocate_receipt_serial($1)) from generate_series(1, 298)"), "600");
    EXPECT_EQ(db.value("select count(*) from public.zizo_id_blocks"), "0");
    EXPECT_EQ(desk.take(kReceipt), "<error: WORKSTATION_IDS_EXHAUSTED: receipt>");
  }
}

TEST(NumberBlocks, ARequestIsServedWholeByTheOldestBlockThatHoldsIt) {
  for (auto taker : kTakers) {
    SCOPED_TRACE(name_of(taker));
    auto& db = blocks_db();
    TakerDesk desk(db, taker);
    add_block(db, "patients", 8, 10);
    add_block(db, "patients", 501, 1000);
    EXPECT_EQ(desk.take("select public.allocate_numeric_id($1, 'patients', 5)"), "501");
    EXPECT_EQ(db.value("select next_id from public.zizo_id_blocks where last_id = 10"), "8");
    EXPECT_EQ(desk.take("select public.allocate_numeric_id($1, 'patients', 3)"), "8");
    EXPECT_EQ(db.value("select string_agg(next_id || '-' || last_id, ',') from public.zizo_id_blocks"), "506-1000");
    EXPECT_EQ(db.value("select public.zizo_ids_left('patients')"), "495");
    EXPECT_EQ(db.value("select public.zizo_ids_left('patient_profiles')"), "0");
  }
}

TEST(NumberBlocks, MrnSlipAndVoucherComeFromTheBlocksWhateverTheFloor) {
  for (auto taker : kTakers) {
    SCOPED_TRACE(name_of(taker));
    auto& db = blocks_db();
    TakerDesk desk(db, taker);
    add_block(db, "slip", 41, 50);
    add_block(db, "mrn", 7, 7);
    add_block(db, "voucher", 3, 3);
    EXPECT_EQ(db.value("select public.zizo_ids_left('mrn')"), "1");
    EXPECT_EQ(desk.take("select public.allocate_slip_number($1) like '%-000041'"), "t");
    EXPECT_EQ(desk.take("select public.allocate_mrn($1) like '%-000007'"), "t");
    EXPECT_EQ(desk.take("select public.allocate_mrn($1)"), "<error: WORKSTATION_IDS_EXHAUSTED: mrn>");
    EXPECT_EQ(desk.take("select public.allocate_voucher_number($1)"), "3");
    EXPECT_EQ(desk.take("select public.allocate_voucher_number($1)"), "<error: WORKSTATION_IDS_EXHAUSTED: voucher>");
  }
  // The service role may name a floor; the blocks' sequences ignore it, and
  // other sequences keep their counter on the workstation.
  for (auto taker : {Taker::Service, Taker::ServiceToken}) {
    SCOPED_TRACE(name_of(taker));
    auto& db = blocks_db();
    TakerDesk desk(db, taker);
    add_block(db, "slip", 41, 50);
    EXPECT_EQ(desk.take("select public.next_org_sequence($1, 'slip', 9999)"), "41");
    EXPECT_EQ(desk.take("select public.next_org_sequence($1, 'lab', 5)"), "5");
    EXPECT_EQ(desk.take("select public.next_org_sequence($1, 'lab', 0)"), "6");
  }
}

struct Refusal {
  std::string_view sql;
  std::string_view error;
  bool service_only;  // a member may not call it at all
};
constexpr Refusal kRefusals[] = {
    {"select public.allocate_numeric_id($1, 'receipt', 0)", "UNKNOWN_ID_ENTITY: receipt", false},
    {"select public.allocate_numeric_id($1, 'patients', 1001)", "BAD_ID_COUNT: 1001", false},
    {"select public.allocate_receipt_serial($1, 101)", "BAD_RECEIPT_COUNT: 101", false},
    {"select public.zizo_take_ids('receipt', 0) from (select $1::uuid) a", "BAD_ID_COUNT: 0", true},
    {"select public.zizo_reserve_ids($1, 'receipt', 0)", "BAD_RESERVE_COUNT: 0", true},
    {"select public.zizo_reserve_ids($1, 'receipt', 1001)", "BAD_RESERVE_COUNT: 1001", true},
    {"select public.zizo_reserve_ids($1, 'visit', 5)", "UNKNOWN_ID_ENTITY: visit", true},
};

TEST(NumberBlocks, RefusesUnknownEntitiesAndCountsOutOfRangeAndLeavesTheBlocks) {
  for (auto taker : kTakers) {
    SCOPED_TRACE(name_of(taker));
    auto& db = blocks_db();
    TakerDesk desk(db, taker);
    add_block(db, "receipt", 1, 500);
    add_block(db, "patients", 1, 5000);
    for (const auto& r : kRefusals) {
      auto got = desk.take(r.sql);
      if (r.service_only && taker == Taker::Member) {
        EXPECT_TRUE(got.starts_with(kDenied)) << r.sql << ": " << got;
      } else {
        EXPECT_EQ(got, "<error: " + std::string(r.error) + ">") << r.sql;
      }
    }
    EXPECT_EQ(db.value("select sum(next_id) from public.zizo_id_blocks"), "2");
  }
}

TEST(NumberBlocks, AMemberTakesNumbersOnlyForTheirOwnClinicAndAnonNone) {
  auto& db = blocks_db();
  TakerDesk desk(db, Taker::Member);
  auto other = db.clinic();
  add_block(db, "receipt", 1, 10);
  EXPECT_EQ(desk.take(kReceipt), "1");
  EXPECT_EQ(desk.take(kReceipt, other), "<error: ORG_MISMATCH: cannot allocate a receipt for another organisation>");
  auto anon = db.as_anon();
  EXPECT_TRUE(value_of(anon.query(kReceipt, sdb::uuid(desk.org()))).starts_with(kDenied));
  EXPECT_EQ(db.value("select public.zizo_ids_left('receipt')"), "9");
}

TEST(NumberBlocks, ARolledBackTakeGivesItsNumbersBack) {
  auto& db = blocks_db();
  TakerDesk desk(db, Taker::Service);
  add_block(db, "receipt", 1, 1);
  {
    auto tx = desk.begin();
    EXPECT_EQ(value_of(tx.query(kReceipt, sdb::uuid(desk.org()))), "1");
    tx.rollback();
  }
  EXPECT_EQ(desk.take(kReceipt), "1");
}

// Two desks registering at once on two connections: every number of the block
// is handed out exactly once, and the takes the block cannot serve are refused.
TEST(NumberBlocks, TwoConcurrentCallersNeverShareANumber) {
  auto& db = blocks_db();
  TakerDesk desk(db, Taker::Service);
  add_block(db, "receipt", 1, 100);
  auto caller = [&] {
    std::vector<std::string> got;
    for (int i = 0; i < 60; ++i) got.push_back(desk.take(kReceipt));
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
  TakerDesk desk(db, Taker::Service);
  add_block(db, "receipt", 1, 1);
  add_block(db, "receipt", 10, 19);
  auto first = desk.begin();
  EXPECT_EQ(value_of(first.query(kReceipt, sdb::uuid(desk.org()))), "1");

  auto second = std::async(std::launch::async, [&] { return desk.take(kReceipt); });
  EXPECT_TRUE(zizo::testing::eventually(
      [&] { return db.value("select count(*) from pg_catalog.pg_locks where not granted") != "0"; }));
  ASSERT_TRUE(first.commit());
  EXPECT_EQ(second.get(), "10");
}

// The cloud's database, which reserves the blocks from the clinic's counters.
SyncDb& cloud_db() {
  static std::unique_ptr<SyncDb> db = SyncDb::cloud();
  return *db;
}

// One definition holds: the workstation adds the blocks and their hook, and
// the schema's own numbering functions draw from the hook where it exists.
TEST(NumberBlocks, TheWorkstationKeepsTheSchemasNumberingFunctions) {
  constexpr std::string_view kDefinitions =
      "select string_agg(p.proname || '=' || md5(pg_get_functiondef(p.oid)), ' ' order by p.proname)"
      " from pg_catalog.pg_proc p where p.pronamespace = 'public'::regnamespace"
      " and p.proname in ('allocate_numeric_id', 'allocate_receipt_serial', 'next_org_sequence', 'allocate_mrn',"
      " 'allocate_slip_number', 'allocate_voucher_number')";
  EXPECT_EQ(blocks_db().value(kDefinitions), cloud_db().value(kDefinitions));
}

TEST(ReserveIds, ConsecutiveReservationsForANewClinicFollowEachOther) {
  for (auto taker : {Taker::Service, Taker::ServiceToken}) {
    SCOPED_TRACE(name_of(taker));
    TakerDesk cloud(cloud_db(), taker);
    EXPECT_EQ(cloud.take("select public.zizo_reserve_ids($1, 'receipt', 50)"), "1");
    EXPECT_EQ(cloud.take("select public.zizo_reserve_ids($1, 'receipt', 50)"), "51");
    EXPECT_EQ(cloud.take("select public.zizo_reserve_ids($1, 'slip', 10)"), "1");
    EXPECT_EQ(cloud.take("select public.zizo_reserve_ids($1, 'slip', 10)"), "11");
    EXPECT_EQ(cloud.take("select public.zizo_reserve_ids($1, 'mrn', 10)"), "1");
    // Visit ids come from the counter all clinics share.
    auto first = std::stol(cloud.take("select public.zizo_reserve_ids($1, 'patients', 100)"));
    EXPECT_EQ(std::stol(cloud.take("select public.zizo_reserve_ids($1, 'patients', 100)")), first + 100);
    EXPECT_EQ(cloud.take("select public.allocate_mrn($1)"), "OSR-000011") << "the cloud's own numbering follows on";
    EXPECT_EQ(cloud.take("select public.zizo_reserve_ids($1, 'voucher', 50)"), "1");
    EXPECT_EQ(cloud.take("select public.allocate_voucher_number($1)"), "51");
  }
  {
    // The cloud reserves no number past the 18 digits the formats read back.
    auto& db = cloud_db();
    TakerDesk cloud(db, Taker::Service);
    ASSERT_TRUE(
        db.sql("insert into public.id_counters (organization_id, entity, next_id)"
               " values ($1, 'slip', 999999999999999995)",
               sdb::uuid(cloud.org())));
    EXPECT_EQ(cloud.take("select public.zizo_reserve_ids($1, 'slip', 10)"),
              "<error: SEQUENCE_SPACE_EXHAUSTED for slip>");
    EXPECT_EQ(cloud.take("select public.zizo_reserve_ids($1, 'slip', 5)"), "999999999999999995");
  }
  auto& db = cloud_db();
  TakerDesk member(db, Taker::Member);
  EXPECT_TRUE(member.take("select public.zizo_reserve_ids($1, 'receipt', 5)").starts_with(kDenied));
  auto anon = db.as_anon();
  EXPECT_TRUE(value_of(anon.query("select public.zizo_reserve_ids($1, 'receipt', 5)", sdb::uuid(member.org())))
                  .starts_with(kDenied));
}

}  // namespace
}  // namespace zizo::workstation::sync_test
