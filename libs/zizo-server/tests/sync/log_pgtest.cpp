// The apply and the log reading shared by both sides of the sync, on a
// database migrated as the cloud's.

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/sync/apply.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/testing/migrated_db.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server::sync {
namespace {

namespace json = api::json;
using api::sync::Change;

class CloudDb : public testing::ClinicDb {
 public:
  CloudDb() : ClinicDb(made().name, made().admin) {}

  // A visit written in the cloud itself.
  void visit(const std::string& org, std::int64_t id) {
    auto made =
        sql("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
            " net_amount, total_amount, paid_amount, payment_status)"
            " values ($1, $2, 'S-' || $1, 'Ada', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid')",
            id, db::uuid(org));
    EXPECT_TRUE(made) << made.error().message;
  }

  // The visit and person ids these tests push, handed to the clinic as the
  // cloud's reservation of a block for its PC records them.
  void hand_ids(const std::string& org) {
    auto handed = sql(
        "insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)"
        " select $1, e, 910000, 919999 from unnest(array['patients', 'patient_profiles']) e",
        db::uuid(org));
    EXPECT_TRUE(handed) << handed.error().message;
  }
  // A clinic whose PC pushes, with its ids.
  std::string pushing_clinic() {
    auto org = clinic();
    hand_ids(org);
    return org;
  }

  std::string patient_row(const std::string& org, std::int64_t id, std::string_view surname = "Obi") {
    return fmt::format(
        R"({{"id":{},"organization_id":"{}","slip_number":"S-{}","first_name":"Ada","surname":"{}","age":"30",)"
        R"("sex":"F","phone":"0803","net_amount":0,"total_amount":0,"paid_amount":0,"payment_status":"paid"}})",
        id, org, id, surname);
  }

 private:
  static testing::MigratedDb& made() {
    static testing::MigratedDb db = [] {
      auto migrated = testing::cloud_migrated_db("synclog");
      EXPECT_TRUE(migrated) << (migrated ? "" : migrated.error());
      return std::move(*migrated);
    }();
    return db;
  }
};

CloudDb& cloud() {
  static CloudDb db;
  return db;
}

Change upsert(std::string_view table, const std::string& row) {
  auto value = json::parse(row);
  EXPECT_TRUE(value) << row;
  return Change{std::string(table), json::Object{}, std::move(*value)};
}

Change removal(std::string_view table, std::string_view key) {
  auto value = json::parse(key);
  EXPECT_TRUE(value) << key;
  return Change{std::string(table), std::move(*value), std::nullopt};
}

std::expected<std::uint64_t, std::string> apply(const std::vector<Change>& changes,
                                                const std::optional<std::string>& clinic, std::string_view origin) {
  auto tx = cloud().as_service();
  auto applied = apply_pulled_changes(tx, changes, clinic, origin);
  if (!applied) return std::unexpected(applied.error().text);
  auto committed = tx.commit();
  EXPECT_TRUE(committed) << committed.error().message;
  return *applied;
}

TEST(ApplyPulledChanges, APushIsConfinedToTheWorkstationsClinic) {
  auto& db = cloud();
  auto mine = db.pushing_clinic();
  auto theirs = db.clinic();
  ASSERT_EQ(apply({upsert("public.patients", db.patient_row(theirs, 910001, "Theirs"))}, std::nullopt, "cloud"), 1u);

  // Another clinic's id, none, or a number in the clinic column: the whole push fails.
  for (std::string other : {db.patient_row(theirs, 910002), std::string(R"({"id":910003,"surname":"X"})"),
                            std::string(R"({"id":910004,"organization_id":7})")}) {
    auto refused =
        apply({upsert("public.patients", db.patient_row(mine, 910005)), upsert("public.patients", other)}, mine, "ws");
    EXPECT_EQ(refused, std::unexpected(std::string("sync: a public.patients row of another clinic"))) << other;
  }
  EXPECT_EQ(db.value("select count(*) from public.patients where id in (910002, 910003, 910004, 910005)"), "0");

  // Another clinic's row under the same key is neither overwritten nor
  // passed over in silence: the push is refused, naming it.
  auto clash = apply({upsert("public.patients", db.patient_row(mine, 910006)),
                      upsert("public.patients", db.patient_row(mine, 910001, "Mine"))},
                     mine, "ws");
  EXPECT_EQ(clash, std::unexpected(std::string(R"(sync: public.patients {"id":910001}: that key is another clinic's row)")));
  EXPECT_EQ(db.value("select count(*) from public.patients where id = 910006"), "0");
  // Nor deleted; a table missing from the list is skipped; the clinic's own rows count.
  auto applied = apply({upsert("public.patients", db.patient_row(mine, 910006)),
                        removal("public.patients", R"({"id":910001})"), removal("public.nowhere", R"({"id":1})")},
                       mine, "ws");
  EXPECT_EQ(applied, 1u);
  EXPECT_EQ(db.value("select surname from public.patients where id = 910001"), "Theirs");
  EXPECT_EQ(db.value("select origin from public.zizo_sync_log where table_name = 'public.patients' and key = "
                     "'{\"id\":910006}'"),
            "ws");
}

TEST(ApplyPulledChanges, WritesParentsFirstAndDeletesAfterUpserts) {
  auto& db = cloud();
  auto org = db.new_uuid();
  auto row = fmt::format(R"({{"id":"{}","name":"New","slug":"new-{}"}})", org, org);
  // The patient arrives before its clinic; its insert and deletion in one call leave it gone.
  auto applied = apply({upsert("public.patients", db.patient_row(org, 910101)),
                        removal("public.patients", R"({"id":910101})"), upsert("public.organizations", row)},
                       std::nullopt, "cloud");
  EXPECT_EQ(applied, 3u);
  EXPECT_EQ(db.value("select count(*) from public.patients where id = 910101"), "0");
  EXPECT_EQ(db.value("select name from public.organizations where id = $1", db::uuid(org)), "New");

  auto broken = apply({upsert("public.patients", R"({"id":910102,"organization_id":null})")}, std::nullopt, "cloud");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("sync: ")) << broken.error();
}

// The money rules hold a caller's writes; the rows a sync carries were held
// by them where they were made and land as they were made, in whatever order
// they come: a reversal before the payment it names, a write-off over the
// threshold whose approver has not arrived. The caches and balances sent
// with them are what the other side had worked out; here they follow the
// rows that have arrived (an entry moves its wallet's balance once).
// Money past what the readers carry is refused on every road, a sync's too.
TEST(ApplyPulledChanges, RowsTheMoneyRulesHoldForCallersLandAsTheyWereMade) {
  auto& db = cloud();
  struct Side {
    std::optional<std::string> clinic;
    std::string origin;
  };
  std::int64_t visit = 910150;
  for (bool pushed : {true, false}) {
    auto org = db.value(
        "insert into public.organizations (name, slug, write_off_approval_threshold)"
        " values ('Hope Lab', 'hope-' || gen_random_uuid(), 100) returning id");
    db.hand_ids(org);
    const Side side = pushed ? Side{org, "ws-1"} : Side{std::nullopt, "cloud"};
    const auto person = visit + 20;
    const auto payment = db.new_uuid();
    const auto wallet = db.new_uuid();
    const auto doctor = db.new_uuid();
    auto visit_row = [&](std::string_view paid, std::string_view status, std::string_view written) {
      return fmt::format(
          R"({{"id":{},"organization_id":"{}","patient_profile_id":{},"slip_number":"S-{}","first_name":"Ada",)"
          R"("surname":"Obi","age":"30","sex":"F","phone":"0803","total_amount":5000,"net_amount":5000,)"
          R"("paid_amount":{},"payment_status":"{}","payment_method":"cash","written_off_amount":{}}})",
          visit, org, person, visit, paid, status, written);
    };
    auto wallet_row = [&](std::string_view balance) {
      return fmt::format(R"({{"id":"{}","organization_id":"{}","name":"Obi family","owner_patient_id":{},"balance":{},)"
                         R"("credit_limit":5000,"type":"family"}})",
                         wallet, org, visit, balance);
    };
    auto payment_row = [&](const std::string& id, std::string_view amount, std::string_view reverses) {
      return fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"amount":{},"method":"cash",)"
                         R"("received_at":"2026-03-01T10:00:00Z","stage":"collection","reverses_id":{}}})",
                         id, org, visit, amount, reverses);
    };

    // The reversal comes first, on its own, with the rows its caches and
    // balances were worked out from still on their way.
    auto first = apply(
        {upsert("public.visit_payments", payment_row(db.new_uuid(), "-1000", "\"" + payment + "\"")),
         upsert("public.write_offs",
                fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"amount":1000,)"
                            R"("category":"hardship","reason":"cannot pay","written_off_at":"2026-03-01T10:00:00Z",)"
                            R"("approved_by_profile_id":"{}"}})",
                            db.new_uuid(), org, visit, db.new_uuid())),
         upsert("public.billing_ledger_transactions",
                fmt::format(R"({{"id":"{}","organization_id":"{}","billing_account_id":"{}","type":"deposit",)"
                            R"("amount":2000,"description":"Top-up"}})",
                            db.new_uuid(), org, wallet)),
         upsert("public.billing_accounts", wallet_row("7000")),
         upsert("public.commission_payouts",
                fmt::format(R"({{"id":"{}","organization_id":"{}","referrer_type":"doctor","referrer_id":"{}",)"
                            R"("referrer_name":"Dr Ade","amount":100,"entry_count":1,"method":"cash",)"
                            R"("paid_at":"2026-03-01T10:00:00Z","voucher_number":"PV-1"}})",
                            db.new_uuid(), org, doctor)),
         upsert("public.patient_profiles",
                fmt::format(R"({{"id":{},"organization_id":"{}","first_name":"Ada","surname":"Obi","mrn":"M-{}",)"
                            R"("outstanding_balance":1000}})",
                            person, org, person)),
         upsert("public.patients", visit_row("4000", "partial", "1000"))},
        side.clinic, side.origin);
    ASSERT_TRUE(first) << first.error();
    auto landed = [&] {
      return db.value(
          "select concat_ws(',', p.paid_amount, p.payment_status, p.written_off_amount, pp.outstanding_balance,"
          " b.balance, b.credit_limit, (select count(*) from public.visit_payments v where v.patient_id = p.id),"
          " (select count(*) from public.write_offs w where w.patient_id = p.id),"
          " (select count(*) from public.commission_payouts o where o.organization_id = p.organization_id))"
          " from public.patients p, public.patient_profiles pp, public.billing_accounts b"
          " where p.id = $1 and pp.id = $2 and b.id = $3",
          visit, person, db::uuid(wallet));
    };
    EXPECT_EQ(landed(), "-1000,unpaid,1000,5000.00,2000,5000,1,1,1") << side.origin;
    // Then the payment it reverses, the referrer, and the visit and wallet as
    // they stand after more money moved on the other side.
    auto then = apply({upsert("public.visit_payments", payment_row(payment, "4000", "null")),
                       upsert("public.referring_doctors",
                              fmt::format(R"({{"id":"{}","organization_id":"{}","name":"Dr Ade"}})", doctor, org)),
                       upsert("public.billing_accounts", wallet_row("6500")),
                       upsert("public.patients", visit_row("3000", "partial", "1000"))},
                      side.clinic, side.origin);
    ASSERT_TRUE(then) << then.error();
    EXPECT_EQ(landed(), "3000,partial,1000,1000.00,2000,5000,2,1,1") << side.origin;

    auto past_range = apply({upsert("public.billing_accounts", wallet_row("1e17"))}, side.clinic, side.origin);
    ASSERT_FALSE(past_range) << side.origin;
    EXPECT_THAT(past_range.error(), ::testing::HasSubstr("billing_accounts_balance_in_range"));
    EXPECT_EQ(db.value("select balance from public.billing_accounts where id = $1", db::uuid(wallet)), "2000");
    visit += 1;
  }
}

// Two sites took money on one visit and one wallet: the PC's push carries
// the visit moved to another person with the caches it had there, its
// payment, the wallet with its balance there and its entry. Once written,
// each figure is what the rows here say, the person the visit left included;
// so too after a deletion. The figures are logged under the push's origin,
// so they go to the other PCs and not back to this one, and a pushed row
// naming another clinic's wallet is refused and moves nothing of that clinic.
TEST(ApplyPulledChanges, TheMoneyFiguresFollowTheRowsWritten) {
  auto& db = cloud();
  auto org = db.clinic();
  auto other = db.clinic();
  const std::int64_t visit = 910501;
  const std::int64_t left = 910511;
  const std::int64_t joined = 910512;
  const auto paid_here = db.new_uuid();
  const auto wallet = db.new_uuid();
  const auto theirs = db.new_uuid();
  auto plant = [&](std::string_view statement, auto&&... args) {
    auto made = db.sql(statement, args...);
    EXPECT_TRUE(made) << statement << ": " << made.error().message;
  };
  plant(
      "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn, outstanding_balance)"
      " values ($2, $1, 'Ada', 'Obi', 'M-' || $2, 4000), ($3, $1, 'Bola', 'Obi', 'M-' || $3, 0)",
      db::uuid(org), left, joined);
  plant(
      "insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname,"
      " age, sex, phone, total_amount, net_amount, paid_amount, payment_status)"
      " values ($2, $1, $3, 'S-1', 'Ada', 'Obi', '30', 'F', '0803', 5000, 5000, 1000, 'partial')",
      db::uuid(org), visit, left);
  plant(
      "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)"
      " values ($3, $1, $2, 1000, 'cash', now(), 'registration')",
      db::uuid(org), visit, db::uuid(paid_here));
  plant(
      "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, type)"
      " values ($3, $1, 'Obi family', $2, 10000, 'family')",
      db::uuid(org), visit, db::uuid(wallet));
  plant(
      "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
      " description) values (gen_random_uuid(), $1, $2, 'deposit', 10000, 'Top-up')",
      db::uuid(org), db::uuid(wallet));
  plant(
      "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone)"
      " values (910503, $1, 'S-2', 'Eze', 'Obi', '30', 'F', '0803')",
      db::uuid(other));
  plant(
      "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, type)"
      " values ($1, $2, 'Eze purse', 910503, 500, 'family')",
      db::uuid(theirs), db::uuid(other));
  auto figures = [&] {
    return db.value(
        "select concat_ws(',', p.paid_amount, p.payment_status, a.outstanding_balance, b.outstanding_balance,"
        " w.balance, t.balance)"
        " from public.patients p, public.patient_profiles a, public.patient_profiles b, public.billing_accounts w,"
        " public.billing_accounts t where p.id = $1 and a.id = $2 and b.id = $3 and w.id = $4 and t.id = $5",
        visit, left, joined, db::uuid(wallet), db::uuid(theirs));
  };
  ASSERT_EQ(figures(), "1000,partial,4000,0,10000,500");

  auto pushed = apply(
      {upsert(
           "public.patients",
           fmt::format(R"({{"id":{},"organization_id":"{}","patient_profile_id":{},"slip_number":"S-1",)"
                       R"("first_name":"Ada","surname":"Obi","age":"30","sex":"F","phone":"0803","total_amount":5000,)"
                       R"("net_amount":5000,"paid_amount":2000,"payment_status":"partial"}})",
                       visit, org, joined)),
       upsert("public.visit_payments",
              fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"amount":2000,"method":"pos",)"
                          R"("received_at":"2026-03-01T10:00:00Z","stage":"later"}})",
                          db.new_uuid(), org, visit)),
       upsert("public.billing_accounts",
              fmt::format(R"({{"id":"{}","organization_id":"{}","name":"Obi family","owner_patient_id":{},)"
                          R"("balance":7500,"type":"family"}})",
                          wallet, org, visit)),
       upsert("public.billing_ledger_transactions",
              fmt::format(R"({{"id":"{}","organization_id":"{}","billing_account_id":"{}","type":"charge",)"
                          R"("amount":-2500,"description":"Pharmacy"}})",
                          db.new_uuid(), org, wallet))},
      org, "ws-9");
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(figures(), "3000,partial,0.00,2000.00,7500,500");
  EXPECT_EQ(db.value("select origin from public.zizo_sync_log where table_name = 'public.patient_profiles'"
                     " and key = jsonb_build_object('id', $1::bigint) order by tx desc, seq desc limit 1",
                     left),
            "ws-9");

  auto elsewhere = apply({upsert("public.billing_ledger_transactions",
                                 fmt::format(R"({{"id":"{}","organization_id":"{}","billing_account_id":"{}",)"
                                             R"("type":"charge","amount":-100,"description":"Elsewhere"}})",
                                             db.new_uuid(), org, theirs))},
                         org, "ws-9");
  ASSERT_FALSE(elsewhere);
  EXPECT_THAT(elsewhere.error(), ::testing::HasSubstr("billing_account_id names another clinic's row"));
  EXPECT_EQ(figures(), "3000,partial,0.00,2000.00,7500,500");

  auto deleted = apply({removal("public.visit_payments", fmt::format(R"({{"id":"{}"}})", paid_here))}, org, "ws-9");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(figures(), "2000,partial,0.00,3000.00,7500,500");
}

// An older PC may push money that is not whole kobo: the cloud refuses it
// for good, so the PC parks the change with the reason and goes on. A PC
// takes the cloud's rows as the cloud holds them, one it held from before
// the rule too.
TEST(ApplyPulledChanges, MoneyNotInWholeKoboIsRefusedInAPushAndTakenFromTheCloud) {
  auto& db = cloud();
  auto org = db.clinic();
  db.visit(org, 910601);
  auto payment = upsert("public.visit_payments",
                        fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":910601,"amount":100.001,)"
                                    R"("method":"cash","received_at":"2026-03-01T10:00:00Z","stage":"later"}})",
                                    db.new_uuid(), org));
  auto tx = db.as_service();
  auto pushed = apply_pulled_changes(tx, std::vector{payment}, org, "ws-3");
  ASSERT_FALSE(pushed);
  EXPECT_FALSE(pushed.error().for_the_moment) << pushed.error().text;
  EXPECT_THAT(pushed.error().text, ::testing::HasSubstr("INVALID_PAYMENT_AMOUNT: money is whole kobo"));
  tx.rollback();
  EXPECT_EQ(apply({payment}, std::nullopt, "cloud"), 1u);
}

// The same for a visit's bill. A visit stored before the rule is pushed
// again at each edit, as an insert that meets the stored row: that is taken
// while its bill stays as stored.
TEST(ApplyPulledChanges, AVisitsBillNotInWholeKoboIsRefusedInAPushAndTakenFromTheCloud) {
  auto& db = cloud();
  auto org = db.pushing_clinic();
  db.visit(org, 910701);
  ASSERT_TRUE(db.sql("update public.patients set total_amount = 100.005, net_amount = 0.004 where id = 910701"));
  auto billed = [&](std::int64_t id, std::string_view surname, std::string_view total, std::string_view net) {
    return upsert("public.patients",
                  fmt::format(R"({{"id":{},"organization_id":"{}","slip_number":"S-{}","first_name":"Ada",)"
                              R"("surname":"{}","age":"30","sex":"F","phone":"0803","total_amount":{},)"
                              R"("net_amount":{},"paid_amount":0,"payment_status":"paid"}})",
                              id, org, id, surname, total, net));
  };
  const struct {
    std::string name;
    Change change;
  } refused[] = {
      {"a new visit", billed(910702, "Obi", "100.005", "0.004")},
      {"a stored visit's bill changed", billed(910701, "Obi", "100.005", "0.003")},
  };
  for (const auto& r : refused) {
    auto tx = db.as_service();
    auto pushed = apply_pulled_changes(tx, std::vector{r.change}, org, "ws-3");
    ASSERT_FALSE(pushed) << r.name;
    EXPECT_FALSE(pushed.error().for_the_moment) << r.name << ": " << pushed.error().text;
    EXPECT_THAT(pushed.error().text, ::testing::HasSubstr("INVALID_VISIT_AMOUNT: money is whole kobo")) << r.name;
    tx.rollback();
  }
  EXPECT_EQ(apply({billed(910701, "Eze", "100.005", "0.004")}, org, "ws-3"), 1u);
  EXPECT_EQ(apply({billed(910702, "Obi", "100.005", "0.004")}, std::nullopt, "cloud"), 1u);
  EXPECT_EQ(db.value("select string_agg(concat_ws(',', id, surname, total_amount, net_amount), ' ' order by id)"
                     " from public.patients where id in (910701, 910702)"),
            "910701,Eze,100.005,0.004 910702,Obi,100.005,0.004");
}

// A workstation parks a change the cloud refused for good, and sends again
// one that met a failure of the moment: the apply tells the two apart.
TEST(ApplyPulledChanges, TellsAFailureOfTheMomentFromARefusal) {
  auto& db = cloud();
  auto org = db.pushing_clinic();
  ASSERT_EQ(apply({upsert("public.patients", db.patient_row(org, 910401))}, org, "ws"), 1u);
  auto holder = db.as_service();
  ASSERT_TRUE(holder.query("select from public.patients where id = 910401 for update"));
  auto waiting = db.as_service();
  ASSERT_TRUE(waiting.query("select set_config('statement_timeout', '100', true)"));
  auto cancelled = apply_pulled_changes(
      waiting, std::vector{upsert("public.patients", db.patient_row(org, 910401, "Later"))}, org, "ws");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().for_the_moment) << cancelled.error().text;

  auto refused = db.as_service();
  auto broken =
      apply_pulled_changes(refused, std::vector{upsert("public.patients", R"({"id":910402,"organization_id":null})")},
                           std::nullopt, "cloud");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().for_the_moment) << broken.error().text;
}

// One page read on its own transaction, as the pull reads it.
LogPage read(const std::string& org, const LogPosition& after, const std::optional<std::string>& origin,
             std::int64_t limit = 500) {
  auto tx = cloud().as_service();
  auto page = read_log(tx, org, after, origin, limit);
  EXPECT_TRUE(page) << (page ? "" : page.error());
  return page ? std::move(*page) : LogPage{};
}

std::vector<Change> changes(const std::vector<LogEntry>& entries) {
  auto tx = cloud().as_service();
  auto read = changes_for(tx, entries);
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return read ? std::move(*read) : std::vector<Change>{};
}

TEST(ReadLog, PagesMergePerRowAndStopAtTheBound) {
  auto& db = cloud();
  auto org = db.pushing_clinic();
  // Past the clinic's own row.
  auto start = read(org, {"0", 0}, std::nullopt);
  // Three entries of one row, one of a row deleted since, one under a
  // workstation's origin and one of another clinic.
  db.visit(org, 910201);
  ASSERT_TRUE(db.sql("update public.patients set surname = 'Eze' where id = 910201"));
  db.visit(org, 910202);
  ASSERT_TRUE(db.sql("update public.patients set surname = 'Okafor' where id = 910201"));
  ASSERT_TRUE(db.sql("delete from public.patients where id = 910202"));
  ASSERT_EQ(apply({upsert("public.patients", db.patient_row(org, 910203))}, org, "ws-1"), 1u);
  db.visit(db.clinic(), 910204);

  auto page = read(org, start.next, "ws-2");
  ASSERT_EQ(page.entries.size(), 3u);
  EXPECT_FALSE(page.more);
  auto bound = [&] {
    auto tx = db.as_service();
    return *log_bound(tx);
  }();
  EXPECT_EQ(page.next, (LogPosition{bound, 0}));
  auto read_changes = changes(page.entries);
  ASSERT_EQ(read_changes.size(), 3u);
  // Each row where its latest entry stood, as it stands now.
  EXPECT_EQ(json::to_json(read_changes[0].key), R"({"id":910201})");
  ASSERT_TRUE(read_changes[0].row);
  EXPECT_EQ(*read_changes[0].row->find("surname"), json::Value("Okafor"));
  EXPECT_EQ(json::to_json(read_changes[1].key), R"({"id":910202})");
  EXPECT_FALSE(read_changes[1].row.has_value());
  EXPECT_EQ(json::to_json(read_changes[2].key), R"({"id":910203})");

  // The pushing workstation does not get its own row back; with no origin
  // only the entries made here are read.
  EXPECT_EQ(read(org, start.next, "ws-1").entries.size(), 2u);
  EXPECT_EQ(read(org, start.next, std::nullopt).entries.size(), 2u);

  // Six entries by pages of two: `more` while a page is full, each `next`
  // at the last entry read, and the bound once nothing is left.
  std::vector<bool> more;
  auto at = start.next;
  for (int page = 0; page < 5 && (more.empty() || more.back()); ++page) {
    auto read_page = read(org, at, "ws-2", 2);
    more.push_back(read_page.more);
    at = read_page.next;
  }
  EXPECT_EQ(more, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(at, page.next);
}

// Transaction ids of different lengths: 9 comes before 10, as the delete
// below a position and the next page after it count them. Ids this small
// lie below every real transaction's.
TEST(ReadLog, PagesFollowTransactionIdsAsNumbers) {
  auto& db = cloud();
  auto org = db.clinic();
  ASSERT_TRUE(
      db.sql("insert into public.zizo_sync_log (organization_id, table_name, key, tx)"
             " select $1, 'public.patients', jsonb_build_object('id', 910400 + n), n::text::xid8"
             " from unnest(array[10, 9]) n",
             db::uuid(org)));
  auto first = read(org, {"0", 0}, std::nullopt, 1);
  ASSERT_EQ(first.entries.size(), 1u);
  EXPECT_EQ(json::to_json(first.entries[0].key), R"({"id":910409})");
  EXPECT_EQ(first.next.tx, "9");
  auto second = read(org, first.next, std::nullopt, 1);
  ASSERT_EQ(second.entries.size(), 1u);
  EXPECT_EQ(json::to_json(second.entries[0].key), R"({"id":910410})");
  EXPECT_EQ(second.next.tx, "10");
}

TEST(ReadLog, AnOpenWritingTransactionHoldsTheBoundBack) {
  auto& db = cloud();
  auto org = db.pushing_clinic();
  auto from = read(org, {"0", 0}, std::nullopt).next;
  // A push still open holds the log back until it commits.
  auto open = db.as_service();
  auto written =
      apply_pulled_changes(open, std::vector{upsert("public.patients", db.patient_row(org, 910301))}, org, "ws-1");
  ASSERT_EQ(written, 1u);
  auto open_id = open.query("select pg_current_xact_id()::text");
  ASSERT_TRUE(open_id);
  LogPosition at_open{std::string(open_id->row(0).text(0)), 0};
  ASSERT_EQ(apply({upsert("public.patients", db.patient_row(org, 910302))}, org, "ws-1"), 1u);

  auto held = read(org, from, "ws-2");
  EXPECT_TRUE(held.entries.empty());
  EXPECT_EQ(held.next, at_open);
  ASSERT_TRUE(open.commit());
  auto after = read(org, held.next, "ws-2");
  EXPECT_EQ(after.entries.size(), 2u);
}

}  // namespace
}  // namespace zizo::server::sync

namespace zizo::server::sync {
namespace {

// The apply writes every synced table as service_role: an upsert needs all
// four rights, a deletion the last.
TEST(SyncTables, TheServiceRoleMayReadAndWriteEveryOne) {
  std::vector<std::string> missing;
  for (const auto& table : api::sync::TABLES) {
    for (std::string_view right : {"select", "insert", "update", "delete"}) {
      if (cloud().value("select has_table_privilege('service_role', $1, $2)", table.name, right) != "t")
        missing.push_back(std::string(table.name) + " " + std::string(right));
    }
  }
  EXPECT_THAT(missing, ::testing::IsEmpty());
}

}  // namespace
}  // namespace zizo::server::sync
