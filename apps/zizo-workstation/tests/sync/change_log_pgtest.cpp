// The change log, realtime notifications, tombstones and time stamps on a
// database migrated by the start-up sequence.

#include "sync_db.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/embedded.hpp"
#include "zizo/server/db/sync_triggers.hpp"
#include "zizo/testing/earlier_schema.hpp"

#include <libpq-fe.h>
#include <boost/json.hpp>

#include <algorithm>
#include <vector>

namespace zizo::workstation::sync_test {
namespace {

SyncDb& shared_db() {
  static std::unique_ptr<SyncDb> db = SyncDb::fresh();
  return *db;
}

// One notification's payload; null members read as "<null>".
struct Note {
  std::string t, e, id, o;
};

std::string member(const boost::json::object& payload, std::string_view name) {
  const auto* value = payload.if_contains(name);
  if (value == nullptr || !value->is_string()) return "<null>";
  return std::string(value->as_string());
}

// A second connection that listens on zizo_changes, as the server's realtime
// listener does.
class Listener {
 public:
  explicit Listener(SyncDb& db) : connection_(db.connect()) {
    auto listening = connection_.exec("listen zizo_changes");
    EXPECT_TRUE(listening) << listening.error().message;
  }

  // Every payload delivered so far. A committed notification is queued, and
  // the listening server signalled, before COMMIT returns; that server sends it
  // before it says it is ready for our next statement, so one round trip
  // brings it.
  std::vector<Note> received() {
    std::vector<Note> notes;
    EXPECT_TRUE(connection_.exec("select 1"));
    PQconsumeInput(connection_.native());
    while (PGnotify* note = PQnotifies(connection_.native())) {
      auto payload = boost::json::parse(note->extra).as_object();
      PQfreemem(note);
      notes.push_back({member(payload, "t"), member(payload, "e"), member(payload, "id"), member(payload, "o")});
    }
    return notes;
  }

 private:
  sdb::Connection connection_;
};

std::vector<std::string> events_for(const std::vector<Note>& notes, std::string_view table, std::string_view id) {
  std::vector<std::string> events;
  for (const auto& n : notes) {
    if (n.t == table && n.id == id) events.push_back(n.e);
  }
  return events;
}

// The log entries of one table of one clinic, oldest first, as "key|origin".
std::vector<std::string> log_of(SyncDb& db, const std::string& org, std::string_view table) {
  auto rows = db.sql(
      "select key::text || '|' || coalesce(origin, '<null>') from public.zizo_sync_log"
      " where organization_id = $1 and table_name = $2 order by tx, seq",
      sdb::uuid(org), table);
  std::vector<std::string> entries;
  if (!rows) {
    ADD_FAILURE() << rows.error().message;
    return entries;
  }
  for (auto row : *rows) entries.emplace_back(row.text(0));
  return entries;
}

TEST(ChangeLog, EachChangeOfAVisitIsLoggedOnceAndInsertsAndUpdatesAreAnnounced) {
  auto& db = shared_db();
  Listener listener(db);
  auto org = db.clinic();
  auto visit = db.visit(org);
  ASSERT_TRUE(db.sql("update public.patients set first_name = 'Bola' where id = $1::bigint", visit));
  ASSERT_TRUE(db.sql("delete from public.patients where id = $1::bigint", visit));

  auto key = fmt::format("{{\"id\": {}}}|<null>", visit);
  EXPECT_EQ(log_of(db, org, "public.patients"), (std::vector<std::string>{key, key, key}));

  auto notes = listener.received();
  EXPECT_EQ(events_for(notes, "patients", visit), (std::vector<std::string>{"INSERT", "UPDATE"}));
  EXPECT_EQ(events_for(notes, "organizations", org), (std::vector<std::string>{"INSERT"}));
  for (const auto& n : notes) {
    if (n.t == "patients") {
      EXPECT_EQ(n.o, org);
    }
    if (n.t == "organizations") {
      EXPECT_EQ(n.o, "<null>");
    }
  }

  EXPECT_EQ(db.value("select string_agg(record_key, ',') from public.sync_tombstones"
                     " where organization_id = $1 and table_name = 'patients'",
                     sdb::uuid(org)),
            visit);
}

TEST(ChangeLog, CompositeKeysAndTombstonesCarryEveryKeyColumn) {
  auto& db = shared_db();
  auto org = db.clinic();
  ASSERT_TRUE(
      db.sql("insert into public.antibiotic_panels (organization_id, gram) values ($1, 'negative')", sdb::uuid(org)));
  ASSERT_TRUE(db.sql("delete from public.antibiotic_panels where organization_id = $1", sdb::uuid(org)));
  EXPECT_EQ(db.value("select count(*) from public.zizo_sync_log where organization_id = $1"
                     " and table_name = 'public.antibiotic_panels'"
                     " and key = jsonb_build_object('organization_id', $1::text, 'gram', 'negative')",
                     sdb::uuid(org)),
            "2");

  ASSERT_TRUE(db.sql("insert into public.test_prices (organization_id, test_id, test_name) values ($1, 'fbc', 'FBC')",
                     sdb::uuid(org)));
  ASSERT_TRUE(
      db.sql("insert into public.invitations (organization_id, email, role, token)"
             " values ($1, 'new@clinic.test', 'reception', 'token-1')",
             sdb::uuid(org)));
  ASSERT_TRUE(db.sql("delete from public.test_prices where organization_id = $1", sdb::uuid(org)));
  ASSERT_TRUE(db.sql("delete from public.invitations where organization_id = $1", sdb::uuid(org)));

  auto tombstones = db.sql(
      "select table_name || '=' || record_key from public.sync_tombstones"
      " where organization_id = $1 order by id",
      sdb::uuid(org));
  ASSERT_TRUE(tombstones);
  std::vector<std::string> seen;
  for (auto row : *tombstones) seen.emplace_back(row.text(0));
  EXPECT_EQ(seen, (std::vector<std::string>{"antibiotic_panels=" + org + ":negative", "test_prices=" + org + ":fbc"}));
  EXPECT_EQ(log_of(db, org, "public.invitations").size(), 2u);
}

TEST(ChangeLog, AUserIsLoggedWithTheClinicOfItsProfile) {
  auto& db = shared_db();
  auto org = db.clinic();
  auto user = db.value("insert into auth.users (id, email) values (gen_random_uuid(), 'a@clinic.test') returning id");
  EXPECT_EQ(db.value("select count(*) from public.zizo_sync_log where table_name = 'auth.users'"
                     " and key = jsonb_build_object('id', $1::text) and organization_id is null",
                     sdb::uuid(user)),
            "1");
  ASSERT_TRUE(db.sql("insert into public.profiles (id, organization_id, role, full_name) values ($1, $2, 'admin', 'A')",
                     sdb::uuid(user), sdb::uuid(org)));
  ASSERT_TRUE(db.sql("update auth.users set email = 'b@clinic.test' where id = $1", sdb::uuid(user)));
  // The profile joining the clinic logs its user there too: the user's own
  // first entry had no clinic.
  auto entry = fmt::format("{{\"id\": \"{}\"}}|<null>", user);
  EXPECT_EQ(log_of(db, org, "auth.users"), (std::vector<std::string>{entry, entry}));

  // Deleting the user takes its profile with it before the user's own entry
  // is written; the entry still carries the clinic, or no workstation would
  // learn of it.
  ASSERT_TRUE(db.sql("delete from auth.users where id = $1", sdb::uuid(user)));
  EXPECT_EQ(log_of(db, org, "auth.users"), (std::vector<std::string>{entry, entry, entry}));
  EXPECT_EQ(log_of(db, org, "public.profiles").size(), 2u) << "the profile's own insert and deletion";
}

// The entries of one row (`key`, a JSON text) under one clinic.
std::string entries(SyncDb& db, const std::string& org, std::string_view table, const std::string& key) {
  return db.value(
      "select count(*) from public.zizo_sync_log where organization_id = $1 and table_name = $2 and key = $3::jsonb",
      sdb::uuid(org), table, key);
}

// Statements over rows of two clinics at once: each row is logged and
// announced under its own clinic, one that moves under the clinic it left as
// well; a profile that moves logs its user under both clinics, one that stays
// does not; users deleted together each go under the clinic their profile had.
TEST(ChangeLog, OneStatementOverTwoClinicsLogsAndAnnouncesEachRowUnderItsClinic) {
  auto& db = shared_db();
  Listener listener(db);
  auto a = db.clinic();
  auto b = db.clinic();
  ASSERT_TRUE(db.sql(
      "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone)"
      " values (39100001, $1, 'S-1', 'Ada', 'Obi', '30', 'F', '0803'), (39100002, $2, 'S-2', 'Ola', 'Obi', '30', 'F',"
      " '0803')",
      sdb::uuid(a), sdb::uuid(b)));
  ASSERT_TRUE(
      db.sql("update public.patients set organization_id = case id when 39100001 then $2 else $1 end"
             " where id in (39100001, 39100002)",
             sdb::uuid(a), sdb::uuid(b)));
  ASSERT_TRUE(db.sql("update public.patients set first_name = 'Bola' where id in (39100001, 39100002)"));
  // Twice under each clinic: inserted and left there, or moved in and written
  // again there.
  const std::string p1 = R"({"id": 39100001})", p2 = R"({"id": 39100002})";
  EXPECT_EQ(entries(db, a, "public.patients", p1), "2");
  EXPECT_EQ(entries(db, b, "public.patients", p1), "2");
  EXPECT_EQ(entries(db, a, "public.patients", p2), "2");
  EXPECT_EQ(entries(db, b, "public.patients", p2), "2");

  ASSERT_TRUE(
      db.sql("insert into public.antibiotic_panels (organization_id, gram)"
             " values ($1, 'positive'), ($2, 'positive')",
             sdb::uuid(a), sdb::uuid(b)));
  std::vector<std::string> seen;
  for (const auto& n : listener.received()) {
    if (n.t == "patients" && (n.id == "39100001" || n.id == "39100002"))
      seen.push_back(n.id + " " + n.e + " " + (n.o == a ? "a" : n.o == b ? "b" : n.o));
    if (n.t == "antibiotic_panels" && (n.o == a || n.o == b)) seen.push_back(n.id + " " + n.e);
  }
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"39100001 INSERT a", "39100001 UPDATE b", "39100001 UPDATE b",
                                            "39100002 INSERT b", "39100002 UPDATE a", "39100002 UPDATE a",
                                            "<null> INSERT", "<null> INSERT"}));

  std::vector<std::string> users;
  for (int i = 0; i < 3; ++i)
    users.push_back(db.value("insert into auth.users (id, email) values (gen_random_uuid(), $1) returning id",
                             fmt::format("many{}@clinic.test", i)));
  ASSERT_TRUE(
      db.sql("insert into public.profiles (id, organization_id, role, full_name)"
             " select u, $1, 'reception', 'Staff' from unnest($2::uuid[]) u",
             sdb::uuid(a), "{" + users[0] + "," + users[1] + "," + users[2] + "}"));
  // The first moves to b, the second leaves every clinic, the third stays.
  ASSERT_TRUE(
      db.sql("update public.profiles set organization_id = case id when $2 then $3 when $4 then null"
             " else organization_id end, full_name = 'Moved' where organization_id = $1",
             sdb::uuid(a), sdb::uuid(users[0]), sdb::uuid(b), sdb::uuid(users[1])));
  auto user = [&](int i) { return fmt::format(R"({{"id": "{}"}})", users[i]); };
  EXPECT_EQ(entries(db, a, "auth.users", user(0)), "2") << "joined, then left";
  EXPECT_EQ(entries(db, a, "auth.users", user(1)), "2") << "joined, then left";
  EXPECT_EQ(entries(db, a, "auth.users", user(2)), "1") << "joined, and stayed";
  EXPECT_EQ(entries(db, b, "auth.users", user(0)), "2") << "joined, and its account's own update";
  EXPECT_EQ(entries(db, b, "auth.users", user(1)), "0");
  EXPECT_EQ(entries(db, a, "public.profiles", user(0)), "2");
  EXPECT_EQ(entries(db, b, "public.profiles", user(0)), "1");
  EXPECT_EQ(entries(db, a, "public.profiles", user(2)), "2");

  ASSERT_TRUE(db.sql("delete from auth.users where id = any ($1::uuid[])", "{" + users[0] + "," + users[2] + "}"));
  EXPECT_EQ(entries(db, b, "auth.users", user(0)), "3");
  EXPECT_EQ(entries(db, a, "auth.users", user(2)), "2");
  EXPECT_EQ(entries(db, b, "public.profiles", user(0)), "2");
  EXPECT_EQ(entries(db, a, "public.profiles", user(2)), "3");
}

// A sync applies rows with session_replication_role = replica and its origin:
// they are still logged (with that origin) and announced, but no tombstone is
// written and the stamps they arrived with are kept.
TEST(ChangeLog, RowsAppliedByASyncKeepTheirOriginAndStampsAndLeaveNoTombstone) {
  auto& db = shared_db();
  Listener listener(db);
  auto org = db.clinic();
  auto visit = db.visit(org);
  {
    auto sync = db.as_sync("ws-7");
    ASSERT_TRUE(
        sync.query("update public.patients set updated_at = '2001-01-01T00:00:00Z' where id = $1::bigint", visit));
    ASSERT_TRUE(sync.query("delete from public.patients where id = $1::bigint", visit));
    ASSERT_TRUE(sync.commit());
  }
  auto key = fmt::format("{{\"id\": {}}}", visit);
  EXPECT_EQ(log_of(db, org, "public.patients"),
            (std::vector<std::string>{key + "|<null>", key + "|ws-7", key + "|ws-7"}));
  EXPECT_EQ(events_for(listener.received(), "patients", visit), (std::vector<std::string>{"INSERT", "UPDATE"}));
  EXPECT_EQ(db.value("select count(*) from public.sync_tombstones where organization_id = $1", sdb::uuid(org)), "0");

  auto stamped = db.visit(org);
  {
    auto sync = db.as_sync("");
    ASSERT_TRUE(
        sync.query("update public.patients set updated_at = '2001-01-01T00:00:00Z' where id = $1::bigint", stamped));
    ASSERT_TRUE(sync.commit());
  }
  EXPECT_EQ(db.value("select updated_at = '2001-01-01T00:00:00Z' from public.patients where id = $1::bigint", stamped),
            "t");
  EXPECT_EQ(log_of(db, org, "public.patients").back(), fmt::format("{{\"id\": {}}}|<null>", stamped));
}

// A sync writes table by table in the list's order, so a row may arrive
// before the visit, person, wallet or referrer it names: in replica mode the
// keys that hold references within a clinic wait for nothing.
TEST(ChangeLog, ASyncAppliesRowsBeforeTheRowsTheyName) {
  auto& db = shared_db();
  auto org = db.clinic();
  auto o = sdb::uuid(org);
  auto sync = db.as_sync("cloud");
  for (std::string_view insert : {
           "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type)"
           " values ('00000000-0000-4000-8000-00000000a001', $1, 'Purse', 39000001, 'family')",
           "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage,"
           " billing_account_id) values (gen_random_uuid(), $1, 39000001, 10, 'wallet', now(), 'registration',"
           " '00000000-0000-4000-8000-00000000a001')",
           "insert into public.write_offs (id, organization_id, patient_id, patient_profile_id, amount, category,"
           " reason, written_off_at) values (gen_random_uuid(), $1, 39000001, 39000002, 1, 'goodwill', 'x', now())",
           "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
           " patient_profile_id, referring_doctor_id, billing_account_id) values (39000001, $1, 'S-1', 'Ada', 'Obi',"
           " '30', 'F', '0803', 39000002, '00000000-0000-4000-8000-00000000d001', "
           "'00000000-0000-4000-8000-00000000a001')",
           "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
           " values (39000002, $1, 'Ada', 'Obi', 'OSR-1')",
           "insert into public.referring_doctors (id, organization_id, name)"
           " values ('00000000-0000-4000-8000-00000000d001', $1, 'Dr Ade')",
       }) {
    auto applied = sync.query(insert, o);
    ASSERT_TRUE(applied) << insert << ": " << applied.error().message;
  }
  ASSERT_TRUE(sync.commit());
  EXPECT_EQ(db.value("select count(*) from public.zizo_sync_log where organization_id = $1 and origin = 'cloud'", o),
            "6");
}

struct StampCase {
  std::string_view table;
  std::string_view sent;      // the updated_at the writer sends
  std::string_view expected;  // what the row then holds, compared in SQL
};
constexpr StampCase kStamps[] = {
    {"billing_accounts", "updated_at - interval '1 hour'", "now()"},
    {"billing_accounts", "now() + interval '1 hour'", "now() + interval '1 hour'"},
    {"billing_accounts", "updated_at", "now()"},
    {"patients", "now() + interval '1 hour'", "now()"},
    {"patients", "updated_at - interval '1 hour'", "now()"},
};

TEST(ChangeLog, AStampNeverMovesBackAndStampedTablesAlwaysTakeNow) {
  auto& db = shared_db();
  auto org = db.clinic();
  auto visit = db.visit(org);
  auto wallet = db.value(
      "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type)"
      " values (gen_random_uuid(), $1, 'Purse', $2::bigint, 'family') returning id",
      sdb::uuid(org), visit);
  for (const auto& c : kStamps) {
    auto id = c.table == "patients" ? visit : wallet;
    auto key = c.table == "patients" ? "id = $1::bigint" : "id = $1::uuid";
    // Age the row first (a stamped table takes now on every update), then
    // send the case's stamp in a transaction of its own.
    auto aged = db.connect();
    ASSERT_TRUE(aged.exec_script(
        fmt::format("begin; set local session_replication_role = replica;"
                    " update public.{} set updated_at = now() - interval '1 day' where id = '{}'; commit;",
                    c.table, id)));
    EXPECT_EQ(db.value(fmt::format("update public.{} set updated_at = {} where {} returning updated_at = {}", c.table,
                                   c.sent, key, c.expected),
                       id),
              "t")
        << c.table << " sent " << c.sent;
  }
}

TEST(ChangeLog, EveryTableOfTheMatrixCarriesItsTriggers) {
  auto& db = shared_db();
  auto count = [&](std::string_view trigger) {
    return db.value("select count(*) from pg_catalog.pg_trigger where tgname like $1 and not tgisinternal", trigger);
  };
  EXPECT_EQ(count("zizo_sync"), std::to_string(api::sync::TABLES.size()));
  EXPECT_EQ(count("zizo_realtime"), "24");  // 22 clinic tables and the two help tables
  EXPECT_EQ(count("sync_record_tombstone"), "27");
  EXPECT_EQ(count("sync_touch_updated_at"), "17");
  EXPECT_EQ(count("update\\_%\\_updated\\_at"), "7");
  // Capture and announcement survive a sync's replica mode; the tombstones'
  // own announcement does not need to.
  EXPECT_EQ(db.value("select count(*) from pg_catalog.pg_trigger where tgname in ('zizo_sync', 'zizo_realtime')"
                     " and tgenabled <> 'A'"),
            "1");
}

TEST(ChangeLog, ApplyingEveryScriptAgainChangesNothingAndStillLogsOnce) {
  auto db = SyncDb::fresh();
  ASSERT_TRUE(db->sql("insert into public.zizo_id_blocks (entity, next_id, last_id) values ('receipt', 1, 10)"));
  ASSERT_TRUE(testing::forget_applied_scripts(db->admin()));
  auto again = server::db::migrate(db->admin());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(db->value("select count(*) from public.zizo_cc_limits"), "9");
  EXPECT_EQ(db->value("select count(*) from public.zizo_release_policy"), "1");
  EXPECT_EQ(db->value("select public.zizo_ids_left('receipt')"), "10");
  EXPECT_EQ(db->value("select count(*) from pg_catalog.pg_trigger where tgname = 'zizo_sync'"),
            std::to_string(api::sync::TABLES.size()));

  auto org = db->clinic();
  db->visit(org);
  EXPECT_EQ(log_of(*db, org, "public.patients").size(), 1u);
  EXPECT_EQ(log_of(*db, org, "public.organizations").size(), 1u);
}

// An earlier version captured and announced row by row. A start replaces
// those triggers, so a write is logged and announced once, and drops the row
// function once no table calls it.
TEST(ChangeLog, AStartReplacesTheRowTriggersOfAnEarlierVersion) {
  auto db = SyncDb::fresh();
  auto earlier = db->connect();
  ASSERT_TRUE(earlier.exec_script(R"sql(
    create function public.zizo_sync_capture() returns trigger language plpgsql as $$
    begin
      insert into public.zizo_sync_log (table_name, key) values ('earlier', '{}');
      return null;
    end $$;
    drop trigger zizo_sync on public.patients;
    drop trigger zizo_realtime on public.patients;
    drop trigger zizo_realtime_update on public.patients;
    create trigger zizo_sync after insert or update or delete on public.patients
      for each row execute function public.zizo_sync_capture('organization_id', 'id');
    create trigger zizo_realtime after insert or update on public.patients
      for each row execute function public.zizo_realtime_notify();
  )sql"));
  auto again = server::db::migrate(db->admin());
  ASSERT_TRUE(again) << again.error();

  Listener listener(*db);
  auto org = db->clinic();
  auto visit = db->visit(org);
  EXPECT_EQ(log_of(*db, org, "public.patients").size(), 1u);
  EXPECT_EQ(db->value("select count(*) from public.zizo_sync_log where table_name = 'earlier'"), "0");
  EXPECT_EQ(events_for(listener.received(), "patients", visit), (std::vector<std::string>{"INSERT"}));
  EXPECT_EQ(db->value("select to_regprocedure('public.zizo_sync_capture()') is null"), "t");
}

TEST(SyncChanges, SummarisesTheClinicAndKeepsItsHubsInArrivalOrder) {
  auto& db = shared_db();
  auto org = db.clinic();
  db.visit(org);
  auto summary = [&](std::string_view member, std::string_view hub = "", std::string_view label = "") {
    return db.value(fmt::format("select public.sync_changes($1, nullif($2, ''), nullif($3, '')) {}", member),
                    sdb::uuid(org), hub, label);
  };
  EXPECT_EQ(summary("-> 'hubs'"), "[]");
  EXPECT_EQ(summary("-> 'tombstones'"), "null");
  EXPECT_EQ(summary("#>> '{stamps,patients}' is not null"), "t");
  EXPECT_EQ(summary("#>> '{stamps,write_offs}'"), "<null>");
  EXPECT_EQ(summary("#>> '{prints,organizations}' like '1|%'"), "t");
  EXPECT_EQ(db.value("select count(*) from public.sync_hubs where organization_id = $1", sdb::uuid(org)), "0");

  // hub-b arrived an hour ago but was away for 20 minutes: back, it queues
  // behind hub-a. hub-a, seen 2 minutes ago under the same label, writes nothing.
  ASSERT_TRUE(
      db.sql("insert into public.sync_hubs (organization_id, hub_id, label, first_seen_at, last_seen_at) values"
             " ($1, 'hub-a', 'Front', now() - interval '30 minutes', now() - interval '2 minutes'),"
             " ($1, 'hub-b', 'Lab', now() - interval '1 hour', now() - interval '20 minutes')",
             sdb::uuid(org)));
  EXPECT_EQ(summary("#>> '{hubs,0,hub_id}'", "hub-a", "Front"), "hub-a");
  EXPECT_EQ(db.value("select last_seen_at < now() - interval '1 minute' from public.sync_hubs"
                     " where organization_id = $1 and hub_id = 'hub-a'",
                     sdb::uuid(org)),
            "t");
  EXPECT_EQ(summary("#>> '{hubs,0,hub_id}'", "hub-b", "Lab"), "hub-a");
  EXPECT_EQ(summary("#>> '{hubs,1,hub_id}'", "hub-b", "Lab"), "hub-b");
  EXPECT_EQ(db.value("select first_seen_at > now() - interval '1 minute' from public.sync_hubs"
                     " where organization_id = $1 and hub_id = 'hub-b'",
                     sdb::uuid(org)),
            "t");
}

// Every synchronised table ships with the program; one missing is a broken
// build, and start-up stops naming it rather than leaving it uncaptured.
TEST(SyncTriggers, AMissingTableFailsTheStepWithItsName) {
  auto db = SyncDb::fresh();
  ASSERT_TRUE(db->sql("drop table public.zizo_support_reports"));
  auto ran = server::db::run_step(db->admin(), "sync triggers", server::db::sync_trigger_sql());
  ASSERT_FALSE(ran) << "a synchronised table is missing and start-up went on";
  EXPECT_EQ(ran.error(), "sync triggers: relation \"public.zizo_support_reports\" does not exist");
  EXPECT_EQ(db->value("select count(*) from pg_catalog.pg_trigger where tgname = 'zizo_sync'"),
            std::to_string(api::sync::TABLES.size() - 1))
      << "the failed step changed no trigger";

  auto sync = zizo::embedded::find("sql/sync.sql");
  ASSERT_TRUE(sync.has_value());
  ASSERT_TRUE(db->sql("drop table public.debt_contacts"));
  auto matrix = server::db::run_step(db->admin(), "sync.sql", *sync);
  ASSERT_FALSE(matrix) << "a table of the trigger matrix is missing and start-up went on";
  EXPECT_NE(matrix.error().find("public.debt_contacts"), std::string::npos) << matrix.error();
}

TEST(SyncTriggers, AttachRefusesATableWithoutAPrimaryKeyOrWithTooLongAName) {
  auto& db = shared_db();
  ASSERT_TRUE(db.sql("create table public.sync_no_key (organization_id uuid)"));
  EXPECT_EQ(db.value("select public.zizo_sync_attach('public.sync_no_key', 'organization_id')"),
            "<error: zizo_sync_attach: public.sync_no_key has no primary key>");
  // Its capture function's name would pass 63 bytes, where the database cuts
  // names short.
  const std::string table = "sync_long_name_" + std::string(32, 'x');
  ASSERT_TRUE(db.sql(fmt::format("create table public.{} (id int primary key, organization_id uuid)", table)));
  EXPECT_EQ(db.value(fmt::format("select public.zizo_sync_attach('public.{}', 'organization_id')", table)),
            fmt::format("<error: zizo_sync_attach: public.{} has too long a name for its capture function>", table));
}

// An earlier version kept this PC's own changes a restore found older among
// the cloud's set aside, told by their reason alone: the start that adds the
// mark gives it to them, so they are never written here as the cloud's.
TEST(SetAside, TheStartThatMarksThePcsOwnChangesFindsAnEarlierVersionsByTheirReason) {
  auto db = SyncDb::fresh();
  ASSERT_TRUE(db->sql("alter table public.zizo_sync_set_aside drop column local"));
  ASSERT_TRUE(
      db->sql("insert into public.zizo_sync_set_aside (table_name, key, row, message) values"
              " ('public.patients', '{\"id\": 1}', null, 'this database was restored from a backup, and the cloud''s"
              " row changed after the backup was made: the cloud''s row is kept'),"
              " ('public.patients', '{\"id\": 2}', null, 'sync: duplicate key value violates unique constraint')"));
  auto script = zizo::embedded::find("sql/workstation.sql");
  ASSERT_TRUE(script.has_value());
  for (int run = 0; run < 2; ++run) {
    auto ran = server::db::run_step(db->admin(), "workstation.sql", *script);
    ASSERT_TRUE(ran) << ran.error();
  }
  EXPECT_EQ(db->value("select string_agg((key ->> 'id') || ' ' || local, ',' order by id)"
                      " from public.zizo_sync_set_aside"),
            "1 true,2 false");
}

TEST(SyncTriggers, TextCallsAttachForEveryTableInListOrder) {
  auto sql = server::db::sync_trigger_sql();
  EXPECT_TRUE(sql.starts_with("do $$ begin\n"));
  EXPECT_TRUE(sql.ends_with("\nend $$;\n"));
  auto users = sql.find("perform public.zizo_sync_attach('auth.users', '@profile');");
  auto organizations = sql.find("perform public.zizo_sync_attach('public.organizations', 'id');");
  auto signatures = sql.find("perform public.zizo_sync_attach('public.zizo_signatures', 'organization_id');");
  EXPECT_LT(organizations, users);
  EXPECT_LT(users, signatures);
  EXPECT_NE(signatures, std::string::npos);
}

}  // namespace
}  // namespace zizo::workstation::sync_test
