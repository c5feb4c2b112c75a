// The desk's shared writers on a request's transaction: rows from JSON
// objects, and the audit entries kept apart in their savepoint.

#include "desk_server.hpp"

#include "zizo/server/desk/audit_entry.hpp"
#include "zizo/server/desk/row_insert.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/wire_trace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

// Rows are written to public.audit_log inside a transaction opened as a staff member, then read
// back from the shared database after the commit. The first group of tests turns JSON objects into
// inserts and looks at which members become columns and whether a refusal comes from the code or
// from the server. The second group writes audit entries, where a refused row has to leave the
// caller's transaction usable. The database is shared between tests, so each test makes a clinic
// of its own and the reads filter on a row's id or that clinic's id.
constexpr AuditTrail kTrail{"zizo_test_audit", "zizo_server::desk::test", "test"};

// Both ids are kept as text, clinic first: the braced return in staff() relies on that order.
struct Staff {
  std::string org;
  std::string user;
};

// Makes a new clinic and one receptionist on each call. Tests that aggregate over organization_id
// depend on this, since rows left by another test would otherwise join their result.
Staff staff() {
  auto& db = DeskDb::shared();
  auto org = db.clinic();
  return {org, db.person(org, "reception", "Ngozi Eze")};
}

TEST(InsertRecordsRow, WritesTheMembersThatNameColumnsPlainly) {
  auto& db = DeskDb::shared();
  auto s = staff();
  auto id = db.new_uuid();
  auto tx = db.as(s.user);
  // The last three members do not name a column plainly: one has a capital, one a digit, one a
  // blank. They are left out of the insert instead of failing it, so the row is still written with
  // the other six.
  json::Object row{{"origin", "desk"},         {"id", id},           {"action", "x.done"},
                   {"organization_id", s.org}, {"entity_type", "t"}, {"entity_id", "1"},
                   {"Reason", "capital"},      {"reason2", "digit"}, {"entity label", "space"}};
  auto inserted = insert_records_row(tx, "audit_log", row);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
  EXPECT_EQ(inserted->affected(), 1);
  ASSERT_TRUE(tx.commit());
  // concat_ws passes over nulls, so a result of just two parts shows that reason, entity_label and
  // actor_id all stayed null. Had "Reason" been folded to the column reason, "capital" would stand
  // as a third part.
  EXPECT_EQ(db.value("select concat_ws('|', action, origin, reason, entity_label, actor_id) from public.audit_log"
                     " where id = $1",
                     sdb::uuid(id)),
            "x.done|desk");
}

TEST(InsertRecordsRow, RefusesATableNameThatIsNotPlainAndPassesTheDatabasesRefusals) {
  auto& db = DeskDb::shared();
  auto s = staff();
  auto tx = db.as(s.user);
  // These names are turned down before anything reaches the server, which is what from_server
  // being false tells. It matters for the insert below: a statement that failed on the server
  // would have aborted the transaction, and the row policy's message could not come back any more.
  for (std::string_view table : {"audit_log; drop table x", "Audit_log", "", "audit_log2"}) {
    auto refused = insert_records_row(tx, table, json::Object{{"id", "x"}});
    ASSERT_FALSE(refused.has_value()) << table;
    EXPECT_FALSE(refused.error().from_server) << table;
  }
  // The row names a second, newly made clinic while the transaction belongs to a user of the
  // first. The table name is good here, so the insert reaches the server and the refusal is the
  // row policy's.
  auto other_clinic = insert_records_row(tx, "audit_log",
                                         json::Object{{"id", db.new_uuid()},
                                                      {"organization_id", db.clinic()},
                                                      {"action", "a"},
                                                      {"entity_type", "t"},
                                                      {"entity_id", "1"},
                                                      {"origin", "cloud"}});
  ASSERT_FALSE(other_clinic.has_value());
  EXPECT_TRUE(other_clinic.error().from_server);
  EXPECT_THAT(other_clinic.error().message, ::testing::HasSubstr("row-level security"));
}

TEST(InsertRecordsRow, SeveralRowsTakeTheColumnsAnyOfThemNames) {
  auto& db = DeskDb::shared();
  auto s = staff();
  auto tx = db.as(s.user);
  auto row = [&](std::string_view entity_id) {
    return json::Object{{"id", db.new_uuid()}, {"organization_id", s.org}, {"action", "x.done"},
                        {"entity_type", "t"},  {"entity_id", entity_id},   {"origin", "desk"}};
  };
  // Only the second row names reason, so the column list cannot be taken from the first row alone.
  // The first row gets null there, which the read below shows as "-".
  auto with_reason = row("2");
  with_reason.push_back({"reason", "because"});
  std::vector<json::Value> rows{row("1"), with_reason};
  auto inserted = insert_records_rows(tx, "audit_log", rows);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
  EXPECT_EQ(inserted->affected(), 2);
  // The refused table name must not cost the two rows already inserted: the commit that follows
  // still has to keep them.
  EXPECT_FALSE(insert_records_rows(tx, "audit_log;", rows).has_value());
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(db.value("select string_agg(entity_id || ':' || coalesce(reason, '-'), ',' order by entity_id)"
                     " from public.audit_log where organization_id = $1",
                     sdb::uuid(s.org)),
            "1:-,2:because");
}

TEST(RecordAuditEntry, WritesTheRowWithTheServersIdAndClock) {
  auto& db = DeskDb::shared();
  auto s = staff();
  auto tx = db.as(s.user);
  // now() stands still from the start of the transaction. Ten milliseconds are also more than
  // created_at can lose by being cut to whole milliseconds, so the comparison below holds.
  ASSERT_TRUE(tx.query("select pg_sleep(0.01)"));  // the server's clock moves past the transaction's now()
  // The actor has no name, so actor_name is stored as null and reads "-" below. The clock is
  // handed over as a function.
  Actor actor{s.user, s.org, std::nullopt, false, &std::chrono::system_clock::now};
  AuditEntry entry{"debt.written_off", "write_off",  "w-1",
                   std::nullopt,       std::nullopt, json::Object{{"amount", 1500}, {"category", "hardship"}}};
  // The same entry is recorded twice on purpose: nothing merges equal entries, and each gets a row
  // and an id of its own.
  auto first = record_audit_entry(tx, kTrail, actor, entry);
  auto second = record_audit_entry(tx, kTrail, actor, entry);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // The 7 that opens the third group is the UUID version, the time-ordered kind, and 8, 9, a or b
  // opening the fourth is the variant.
  EXPECT_THAT(*first, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  // The clock is the server's, not the transaction's now().
  auto stamped = tx.query("select count(*) from public.audit_log where id = $1::uuid and created_at > now()", *first);
  ASSERT_TRUE(stamped.has_value());
  EXPECT_EQ(stamped->row(0).int64(0), 1);
  ASSERT_TRUE(tx.commit());
  // The last part is the rest below a millisecond. A time of 12.345 s gives 12345000 microseconds
  // and a rest of 0, while 12.345678 s would give 678, so 0 shows created_at in whole
  // milliseconds.
  EXPECT_EQ(db.value("select concat_ws('|', organization_id, actor_id, coalesce(actor_name, '-'), action, entity_type,"
                     " entity_id, coalesce(entity_label, '-'), coalesce(before::text, '-'), after::text,"
                     " coalesce(reason, '-'), coalesce(reverses_id::text, '-'), origin,"
                     " extract(microseconds from created_at)::bigint % 1000)"
                     " from public.audit_log where id = $1",
                     sdb::uuid(*first)),
            s.org + "|" + s.user + R"(|-|debt.written_off|write_off|w-1|-|-|{"amount": 1500, "category": "hardship"})" +
                "|-|-|cloud|0");
}

TEST(RecordAuditEntry, ARefusedRowIsLoggedAndUndoneAndTheTransactionGoesOn) {
  auto& db = DeskDb::shared();
  auto s = staff();
  auto tx = db.as(s.user);
  ASSERT_TRUE(tx.query("select 1"));
  Actor actor{s.user, s.org, "Ngozi Eze", false, &std::chrono::system_clock::now};
  AuditEntry entry{"debt.write_off_reversed", "write_off", "w-2"};
  // The text goes to the server as it is and fails there in the cast to uuid, so the insert itself
  // is refused, inside the savepoint.
  entry.reverses_id = "not-a-uuid";
  testing::LogCapture log;
  EXPECT_EQ(record_audit_entry(tx, kTrail, actor, entry), std::nullopt);
  EXPECT_EQ(log.text(),
            "warning zizo_server::desk::test: test: could not record debt.write_off_reversed for w-2: invalid input "
            "syntax for type uuid: "
            "\"not-a-uuid\"\n");
  // Somebody else as the actor is the row policy's refusal.
  Actor impostor{db.person(s.org, "admin", "Other"), s.org, std::nullopt, false, &std::chrono::system_clock::now};
  EXPECT_EQ(record_audit_entry(tx, kTrail, impostor, AuditEntry{"a", "t", "w-3"}), std::nullopt);
  auto written = record_audit_entry(tx, kTrail, actor, AuditEntry{"a", "t", "w-4"});
  ASSERT_TRUE(written.has_value()) << "the transaction stays usable after a refused row";
  ASSERT_TRUE(tx.commit());
  // The entries w-2 and w-3 were undone with their savepoints. Only w-4 is left, though all three
  // were tried in one transaction.
  EXPECT_EQ(
      db.value("select string_agg(entity_id, ',') from public.audit_log where organization_id = $1", sdb::uuid(s.org)),
      "w-4");
}

TEST(RecordAuditEntry, AFailedTransactionSkipsTheRowSilently) {
  auto& db = DeskDb::shared();
  auto s = staff();
  auto tx = db.as(s.user);
  // After the division by zero PostgreSQL refuses further statements until a rollback, a savepoint
  // included. No audit row can be written then, and unlike a refused row this is not logged.
  ASSERT_FALSE(tx.query("select 1/0"));
  testing::LogCapture log;
  EXPECT_EQ(record_audit_entry(tx, kTrail, Actor{s.user, s.org, std::nullopt, false, &std::chrono::system_clock::now},
                               AuditEntry{"a", "t", "w"}),
            std::nullopt);
  EXPECT_EQ(log.text(), "");
}

// Entries of one change cost the savepoint, one insert and its release,
// however many they are, and keep their order and their own ids.
TEST(WriteAuditEntries, SeveralEntriesAreOneInsert) {
  auto& db = DeskDb::shared();
  auto s = staff();
  auto tx = db.as(s.user);
  // Run before the trace starts, so that anything the transaction sends with its first statement
  // is not counted below.
  ASSERT_TRUE(tx.query("select 1"));
  Actor actor{s.user, s.org, "Ngozi Eze", false, &std::chrono::system_clock::now};
  std::vector<AuditEntry> entries{AuditEntry{"a.one", "t", "e-1"}, AuditEntry{"a.two", "t", "e-2", "second"},
                                  AuditEntry{"a.two", "t", "e-3"}};
  entries[1].reason = "why";
  testing::WireTrace trace(tx.connection().native());
  // An empty list is a success with no ids, not an error.
  auto none = write_audit_entries(tx, kTrail, actor, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(trace.take().statements, 0) << "no entry, no statement";
  auto written = write_audit_entries(tx, kTrail, actor, entries);
  EXPECT_EQ(trace.take().statements, 3) << "savepoint, insert, release";
  ASSERT_TRUE(written.has_value());
  ASSERT_EQ(written->size(), 3u);
  EXPECT_NE((*written)[0], (*written)[1]);
  EXPECT_TRUE(std::ranges::is_sorted(*written)) << "read by time and id, they keep their order";
  ASSERT_TRUE(tx.commit());
  // Each returned id is compared with the row of its own entry, so the ids must come back in the
  // order the entries went in.
  EXPECT_EQ(db.value("select string_agg(concat_ws(' ', id, action, entity_id, coalesce(entity_label, '-'),"
                     " coalesce(reason, '-'), actor_name, origin), ' | ' order by entity_id)"
                     " from public.audit_log where organization_id = $1",
                     sdb::uuid(s.org)),
            (*written)[0] + " a.one e-1 - - Ngozi Eze cloud | " + (*written)[1] +
                " a.two e-2 second why Ngozi Eze cloud | " + (*written)[2] + " a.two e-3 - - Ngozi Eze cloud");
}

TEST(WriteAuditEntries, ARefusedEntryLosesThemAllWithOneWarning) {
  auto& db = DeskDb::shared();
  auto s = staff();
  auto tx = db.as(s.user);
  ASSERT_TRUE(tx.query("select 1"));
  Actor actor{s.user, s.org, std::nullopt, false, &std::chrono::system_clock::now};
  std::vector<AuditEntry> entries{AuditEntry{"a.one", "t", "e-1"}, AuditEntry{"a.two", "t", "e-2"},
                                  AuditEntry{"a.two", "t", "e-3"}};
  // Only the last entry is bad, but the three share one insert and one savepoint, so the two good
  // ones are lost with it.
  entries[2].reverses_id = "not-a-uuid";
  testing::LogCapture log;
  auto written = write_audit_entries(tx, kTrail, actor, entries);
  ASSERT_FALSE(written.has_value());
  // False here means that the savepoint itself worked and the insert was refused.
  EXPECT_FALSE(written.error().savepoint_failed);
  // The warning groups the lost entries by action: e-2 and e-3 share a.two and are listed together
  // after it.
  EXPECT_EQ(log.text(),
            "warning zizo_server::desk::test: test: could not record a.one for e-1; a.two for e-2, e-3: invalid input "
            "syntax for type uuid: \"not-a-uuid\"\n");
  EXPECT_TRUE(record_audit_entry(tx, kTrail, actor, AuditEntry{"a", "t", "e-4"}).has_value())
      << "the transaction stays usable";
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(
      db.value("select string_agg(entity_id, ',') from public.audit_log where organization_id = $1", sdb::uuid(s.org)),
      "e-4");
}

}  // namespace
}  // namespace zizo::server::desk
