// What every people command shares, on a request's transaction as the desk
// dispatcher opens it: the acting member, the switch to service_role and
// back, the answer to a refused statement, and the audit writer with its
// savepoint: a refused row undone alone, a failed release, a transaction the
// database broke showing at commit.

#include "desk_server.hpp"

#include "../../src/desk/people/audit.hpp"
#include "zizo/server/desk/context.hpp"
#include "zizo/server/desk/refusal.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/server/desk/savepoint.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using ::testing::HasSubstr;

// Exercises the shared helpers on real database transactions opened as a test member. find_actor
// reads who is acting and in which clinic; people_audit takes that result, so the audit tests call
// it first on the same transaction. `retitle` plays the command's own change: whether its title is
// still there after the commit tells if a failed write took its surroundings with it. Audit rows
// are read back through `stored` after the commit. Failures are provoked with real refusals, such
// as a division by zero, because these put the transaction into the aborted state that the
// savepoint has to undo.
const ApiError kNotAllowedError{ErrorCode::NotAllowed, std::nullopt};

// Runs on the request's own transaction, so the answer depends on the role in force at that
// moment. A refused query comes back as its message text, which is what lets a test match
// "permission denied" on the returned string.
std::string value_in(sdb::Tx& tx, std::string_view sql) { return testing::value_of(tx.query(sql)); }

// The name is trimmed, runs of spaces become one, and each word is recased, also after an
// apostrophe or a hyphen. A name of spaces and a null name both give no name, and the member is
// still found.
TEST(PeopleFrame, TheActingMemberFromOneStatement) {
  auto& db = DeskDb::shared();
  auto org = db.clinic();
  const struct {
    std::string role;
    std::string full_name;  // empty: null
    std::optional<std::string> actor_name;
    bool is_admin;
  } cases[] = {
      {"admin", "  NGOZI   EZE ", "Ngozi Eze", true},
      {"lab", "tunde o'neil-bakare", "Tunde O'Neil-Bakare", false},
      {"reception", "   ", std::nullopt, false},
      {"lab_tech", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto user = db.person(org, c.role, c.full_name);
    auto tx = db.as(user);
    auto actor = find_actor(tx, user, &std::chrono::system_clock::now);
    // The streamed text is evaluated only when the assertion fails, so `error()` is not reached
    // while the result holds a value.
    ASSERT_TRUE(actor.has_value()) << c.full_name << ": " << actor.error().debug();
    EXPECT_EQ(actor->user_id, user);
    EXPECT_EQ(actor->org_id, org);
    EXPECT_EQ(actor->full_name, c.actor_name) << c.full_name;
    EXPECT_EQ(actor->is_admin, c.is_admin) << c.role;
  }
}

// Two different ways of having no clinic get the same refusal: a profile made with an empty clinic
// id, and a user for whom only a row in auth.users is inserted.
TEST(PeopleFrame, ACallerWithoutAClinicIsNotAllowed) {
  auto& db = DeskDb::shared();
  auto loner = db.person("", "admin", "Ada Obi");
  auto nobody =
      db.value("insert into auth.users (id, email) values (gen_random_uuid(), 'none@clinic.test') returning id");
  for (const auto& user : {loner, nobody}) {
    auto tx = db.as(user);
    EXPECT_EQ(find_actor(tx, user, &std::chrono::system_clock::now).error(), kNotAllowedError);
  }
}

TEST(PeopleFrame, TheServiceRoleIsLocalToTheTransactionAndSwitchedBack) {
  auto& db = DeskDb::shared();
  auto user = db.member(db.clinic());
  {
    auto tx = db.as(user);
    EXPECT_EQ(value_in(tx, "select current_user"), "authenticated");
    ASSERT_TRUE(as_service_role(tx));
    EXPECT_EQ(value_in(tx, "select current_user"), "service_role");
    // Reading auth.users shows that the switch brought the rights of the role and not just its
    // name; the same table is refused again after as_caller.
    EXPECT_EQ(value_in(tx, "select count(*) > 0 from auth.users"), "t");
    ASSERT_TRUE(as_caller(tx));
    EXPECT_EQ(value_in(tx, "select current_user"), "authenticated");
    // This has to stay the last statement of the block: a refused statement aborts the
    // transaction, and whatever ran after it would fail for that reason alone.
    EXPECT_THAT(value_in(tx, "select count(*) from auth.users"), HasSubstr("permission denied"));
  }
  // The switch ended with its transaction; the pooled connection is clean.
  for (int i = 0; i < 8; ++i) {
    auto tx = db.as(user);
    EXPECT_EQ(value_in(tx, "select current_user"), "authenticated");
  }
}

TEST(PeopleFrame, ADatabaseRefusalIsPeopleRefusedAnyOtherFailureInternal) {
  auto& db = DeskDb::shared();
  auto org = db.clinic();
  auto admin = db.member(org, "admin");
  auto tx = db.as(admin);
  // The role 'owner' breaks the table's check constraint, so the error comes from the database
  // itself and carries a message worth showing to the member.
  auto refused = tx.query(
      "insert into public.invitations (organization_id, email, role, token) values ($1, 'a@b.c',"
      " 'owner', 'tok-' || gen_random_uuid())",
      sdb::uuid(org));
  ASSERT_FALSE(refused);
  // Capturing starts after the refused statement, so the line found below was written by
  // db_refusal.
  testing::LogCapture log;
  auto mapped = db_refusal(ErrorCode::PeopleRefused, refused.error());
  EXPECT_EQ(mapped.code, ErrorCode::PeopleRefused);
  EXPECT_THAT(mapped.detail.value_or(""), HasSubstr(R"(violates check constraint "invitations_role_check")"));
  EXPECT_TRUE(log.has("warning zizo_server::desk::people: people: refused: " + *mapped.detail)) << log.text();

  // These two errors arise on the client's side of the connection. They map to Internal without a
  // detail, whatever code the caller asked for, and their message goes to the log alone.
  for (const auto& client : {sdb::DbError{sdb::kConnectionFailure, "server closed the connection unexpectedly"},
                             sdb::DbError{sdb::kBadResult, "column `role` is null in row 1"}}) {
    testing::LogCapture internal;
    EXPECT_EQ(db_refusal(ErrorCode::PeopleRefused, client), (ApiError{ErrorCode::Internal, std::nullopt}));
    EXPECT_TRUE(internal.has("desk: " + client.message)) << internal.text();
    EXPECT_FALSE(internal.has("people: refused")) << internal.text();
  }
}

// A write of the member's own profile, which its row policy allows.
std::expected<void, sdb::DbError> retitle(sdb::Tx& tx, std::string_view title) {
  // The row is picked by auth.uid(), the caller of the transaction, so no id is passed in. An
  // update that matches no row is still a success here, because only a failed statement is
  // reported.
  auto done = tx.query("update public.profiles set title = $1 where id = auth.uid()", std::string(title));
  if (!done) return std::unexpected(done.error());
  return {};
}

// The result has two layers. The outer one fails when the savepoint could not be taken, the inner
// one when the write itself was refused. A release or rollback that fails afterwards is in neither
// layer and shows at the commit.
TEST(PeopleSavepoint, AWriteUndoneAloneAndABrokenTransactionShownAtCommit) {
  auto& db = DeskDb::shared();
  auto org = db.clinic();
  // The write in the self_release cases releases the savepoint by this name, so it must be the
  // same name that in_savepoint is given.
  constexpr std::string_view kName = "zizo_people_audit";
  const struct {
    std::string name;
    bool break_first;   // a statement failed before the savepoint
    bool self_release;  // the write releases the savepoint itself, so the writer's own release or rollback fails
    bool write_fails;
    // Three expectations in one field: none means both layers hold, true means the outer layer
    // carries the error, false means the inner one does.
    std::optional<bool> savepoint_failed;  // none: the write succeeded
    bool commits;
    std::string title_after;  // "<null>" when nothing stayed
  } cases[] = {
      {"written and released", false, false, false, std::nullopt, true, "Written"},
      {"refused and rolled back to the savepoint", false, false, true, false, true, "Earlier"},
      {"written, the release fails", false, true, false, std::nullopt, false, "<null>"},
      {"refused, the rollback fails", false, true, true, false, false, "<null>"},
      {"the savepoint cannot be taken", true, false, false, true, false, "<null>"},
  };
  for (const auto& c : cases) {
    auto user = db.member(org);
    auto tx = db.as(user);
    ASSERT_TRUE(retitle(tx, "Earlier")) << c.name;
    if (c.break_first) {
      // The division by zero aborts the transaction before a savepoint exists, so there is nothing
      // to roll back to and PostgreSQL refuses the savepoint statement that follows.
      ASSERT_FALSE(tx.query("select 1 / 0")) << c.name;
    }
    bool wrote = false;
    auto outcome = in_savepoint(tx, kName, [&]() -> std::expected<void, sdb::DbError> {
      wrote = true;
      auto written = retitle(tx, "Written");
      if (!written) return written;
      if (c.self_release) {
        // Once the savepoint is gone, the helper's own release or rollback names one that does not
        // exist. That error aborts the transaction, which is how these cases break it after the
        // write has run.
        if (auto released = tx.release(kName); !released) return std::unexpected(released.error());
      }
      if (c.write_fails) {
        // The title "Written" is already set when this statement fails, so a rollback to the
        // savepoint has a real change to take away and not just an error to clear.
        auto refused = tx.query("select 1 / 0");
        return std::unexpected(refused.error());
      }
      return {};
    });
    // The write must not run at all when the savepoint could not be taken.
    EXPECT_EQ(wrote, !c.break_first) << c.name;
    if (!c.savepoint_failed) {
      // This also covers the case whose release fails: the write went in, so the helper reports
      // success and leaves the broken transaction for the commit to show.
      EXPECT_TRUE(outcome && *outcome) << c.name;
    } else if (*c.savepoint_failed) {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_FALSE(outcome.error().message.empty()) << c.name;
    } else {
      ASSERT_TRUE(outcome) << c.name;
      ASSERT_FALSE(*outcome) << c.name;
      EXPECT_FALSE(outcome->error().message.empty()) << c.name;
    }
    // PostgreSQL answers COMMIT on an aborted transaction with a rollback and no error of its own.
    // The commit is expected to turn that into a failure with its own state, otherwise a lost
    // change would look saved.
    auto committed = tx.commit();
    EXPECT_EQ(committed.has_value(), c.commits) << c.name;
    if (!c.commits) {
      EXPECT_EQ(committed.error().sqlstate, sdb::kCommitRolledBack) << c.name;
    }
    // In the refused case "Earlier" was set before the savepoint and "Written" after it, so
    // "Earlier" remains. Where the commit fails both are lost, and the title is null as it was
    // when the member was made.
    EXPECT_EQ(db.value("select title from public.profiles where id = $1", sdb::uuid(user)), c.title_after) << c.name;
  }
}

// Splits a stored row into the part that can be compared as exact text and the time, which can
// only be checked against bounds or another row.
struct AuditRow {
  std::string row;  // the row as JSON, without id and created_at
  std::string created_at;
};

// The stored row, read back as the superuser.
std::optional<AuditRow> stored(DeskDb& db, const std::string& id) {
  // The jsonb text orders keys by length and then by bytes, so "after" comes before "action" and
  // "organization_id" is last. The expected texts in the tests follow that order, and a null
  // column appears as a key with null.
  auto row =
      db.value("select (to_jsonb(a) - 'id' - 'created_at')::text from public.audit_log a where id = $1", sdb::uuid(id));
  if (row == "<no row>") return std::nullopt;
  return AuditRow{row, db.value("select to_char(created_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"
                                " from public.audit_log where id = $1",
                                sdb::uuid(id))};
}

// The expected rows are format templates, with doubled braces for literal ones and an empty pair
// for each id known only at run time. An empty `after` object must be stored as {}, while a
// `before` left out is stored as null.
TEST(PeopleAudit, WritesTheRowAsTheCallerWithTheServersClock) {
  auto& db = DeskDb::shared();
  auto org = db.clinic();
  auto admin = db.person(org, "admin", "  NGOZI EZE");
  auto unnamed = db.person(org, "admin", "   ");
  const struct {
    std::string name;
    std::string user;
    AuditEntry entry;
    std::string row;
  } cases[] = {
      {"a role change that reverses another",
       admin,
       {.action = "staff.role_changed",
        .entity_type = "profile",
        .entity_id = "s-1",
        .entity_label = "Tunde Bakare",
        .before = api::json::Object{{"role", "lab"}},
        .after = api::json::Object{{"role", "admin"}, {"role_label", nullptr}},
        .reverses_id = db.new_uuid()},
       R"({{"after": {{"role": "admin", "role_label": null}}, "action": "staff.role_changed", )"
       R"("before": {{"role": "lab"}}, "origin": "cloud", "reason": null, "actor_id": "{}", "entity_id": "s-1", )"
       R"("actor_name": "Ngozi Eze", "entity_type": "profile", "reverses_id": "{}", "entity_label": "Tunde Bakare", )"
       R"("organization_id": "{}"}})"},
      {"no before or after, an empty after, no name",
       unnamed,
       {.action = "settings.saved", .entity_type = "organization", .entity_id = org, .after = api::json::Object{}},
       R"({{"after": {{}}, "action": "settings.saved", "before": null, "origin": "cloud", "reason": null, )"
       R"("actor_id": "{}", "entity_id": "{}", "actor_name": null, "entity_type": "organization", )"
       R"("reverses_id": null, "entity_label": null, "organization_id": "{}"}})"},
  };
  // Cases are copied, because each run fills in the entry's id.
  for (auto c : cases) {
    auto tx = db.as(c.user);
    auto actor = find_actor(tx, c.user, &std::chrono::system_clock::now);
    ASSERT_TRUE(actor) << c.name;
    // The id is made before the write so that the row can be found again after the commit.
    c.entry.id = db.value("select uuid_generate_v7()");
    auto id = *c.entry.id;
    auto reverses = c.entry.reverses_id.value_or("");
    // Later than the transaction's own now(), which the column's default would give.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto before = api::utc_millis_text(std::chrono::system_clock::now());
    ASSERT_TRUE(people::people_audit(tx, *actor, c.entry)) << c.name;
    auto after = api::utc_millis_text(std::chrono::system_clock::now());
    ASSERT_TRUE(tx.commit()) << c.name;
    auto row = stored(db, id);
    ASSERT_TRUE(row) << c.name;
    // The first template takes the actor, the reversed row and the clinic; the second takes the
    // actor and then the clinic twice, once as entity_id and once as organization_id.
    auto expected = c.entry.reverses_id ? fmt::format(fmt::runtime(c.row), c.user, reverses, org)
                                        : fmt::format(fmt::runtime(c.row), c.user, org, org);
    EXPECT_EQ(row->row, expected) << c.name;
    // Both sides are UTC texts of the same fixed width, so comparing them as strings compares the
    // times. A column default of now() is the start of the transaction and would fall below this
    // bound.
    EXPECT_GE(row->created_at, before) << c.name;
    EXPECT_LE(row->created_at, after) << c.name;
  }
}

// Both rows belong to one transaction, in which now() stands still, so a time taken from the
// column's default would be equal in the two.
TEST(PeopleAudit, TwoRowsOfOneCommandCarryTheMomentsTheyWereBuilt) {
  auto& db = DeskDb::shared();
  auto org = db.clinic();
  auto admin = db.member(org, "admin");
  auto tx = db.as(admin);
  auto actor = find_actor(tx, admin, &std::chrono::system_clock::now);
  ASSERT_TRUE(actor);
  std::string ids[2];
  for (auto& id : ids) {
    id = db.value("select uuid_generate_v7()");
    ASSERT_TRUE(people::people_audit(
        tx, *actor, {.action = "settings.saved", .entity_type = "organization", .entity_id = org, .id = id}));
    // The times are compared in whole milliseconds and must differ strictly, so the two writes
    // need a gap between them.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(tx.commit());
  EXPECT_LT(stored(db, ids[0])->created_at, stored(db, ids[1])->created_at);
}

TEST(PeopleAudit, ARefusedRowIsUndoneAloneAndItsMessageHandedBack) {
  auto& db = DeskDb::shared();
  auto org = db.clinic();
  auto admin = db.member(org, "admin");
  auto other = db.member(org, "admin");
  const struct {
    std::string name;
    std::string actor_id;  // as the row names it
    std::string row_id;
    std::string text;
  } cases[] = {
      {"an actor other than the caller", other, db.new_uuid(),
       R"(new row violates row-level security policy for table "audit_log")"},
      {"an id that is no uuid", admin, "not-a-uuid", R"(invalid input syntax for type uuid: "not-a-uuid")"},
  };
  for (const auto& c : cases) {
    auto tx = db.as(admin);
    auto actor = find_actor(tx, admin, &std::chrono::system_clock::now);
    ASSERT_TRUE(actor) << c.name;
    // The actor is changed after the lookup, while the transaction still belongs to the first
    // administrator. Both are administrators of one clinic, so the row policy has nothing but the
    // identity to object to.
    actor->user_id = c.actor_id;
    // The row id makes the title different in each case; the same administrator is used
    // throughout, and a title left by the case before would otherwise pass the check below.
    ASSERT_TRUE(retitle(tx, "Kept " + c.row_id)) << c.name;
    testing::LogCapture log;
    auto written = people::people_audit(
        tx, *actor, {.action = "staff.removed", .entity_type = "profile", .entity_id = "s-9", .id = c.row_id});
    ASSERT_FALSE(written) << c.name;
    // The caller gets the bare database message, while the log line puts "error returned from
    // database: " in front of it.
    EXPECT_EQ(written.error(), c.text) << c.name;
    EXPECT_TRUE(
        log.has("warning zizo_server::desk::people::audit: people: could not record staff.removed for s-9: "
                "error returned from database: " +
                c.text))
        << log.text();
    // The command's own change stands and the transaction commits.
    ASSERT_TRUE(tx.commit()) << c.name;
    EXPECT_EQ(db.value("select title from public.profiles where id = $1", sdb::uuid(admin)), "Kept " + c.row_id);
    EXPECT_EQ(db.value("select count(*) from public.audit_log where entity_id = 's-9' and actor_id = $1",
                       sdb::uuid(c.actor_id)),
              "0");
  }
}

TEST(PeopleAudit, ASavepointThatCannotBeTakenGivesTheFullTextAndTheCommitFails) {
  auto& db = DeskDb::shared();
  auto admin = db.member(db.clinic(), "admin");
  auto tx = db.as(admin);
  auto actor = find_actor(tx, admin, &std::chrono::system_clock::now);
  ASSERT_TRUE(actor);
  ASSERT_FALSE(tx.query("select 1 / 0"));
  testing::LogCapture log;
  auto written = people::people_audit(
      tx, *actor, {.action = "staff.removed", .entity_type = "profile", .entity_id = "s-1", .id = db.new_uuid()});
  ASSERT_FALSE(written);
  // Here the returned text does carry the prefix, unlike that of a refused row, and no warning is
  // logged about an entry that could not be recorded.
  EXPECT_EQ(written.error(),
            "error returned from database: current transaction is aborted, commands ignored until "
            "end of transaction block");
  EXPECT_FALSE(log.has("could not record")) << log.text();
  EXPECT_FALSE(tx.commit());
}

}  // namespace
}  // namespace zizo::server::desk
