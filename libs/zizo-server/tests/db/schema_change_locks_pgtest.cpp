// A schema change runs in the one transaction that records it, and a lock it
// takes on a table it did not make is held until that commit. Held for a
// moment (a column added, a trigger made, a check put on not valid), it costs
// the table's writers that moment; held while the transaction goes on to
// read or write the table's rows (a check or NOT NULL validated by a scan, an
// index built, a table rewritten, stored rows filled beside a new trigger), it
// holds them for as long as the table is large, which on a cloud in use is
// the cloud standing still. Such work is handed apart (sql/put.sql) and made
// beside the writes. Found by what a change does, not by its text: every
// change is applied as a start applies it over a database in use, whose
// tables a clinic's work has filled, while each transaction of the start
// notes which tables there before it it holds against writes, and how many
// rows of the filled tables it reads or writes from the command that took the
// hold to its commit (data/lock-watch.sql).

#include "zizo/platform/files.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zizo::server::db {
namespace {

using zizo::testing::cluster;

// Rows a change may read or write while it holds a table: what looks a row
// or a few up. A scan of one filled table reads more than this.
constexpr long long kAMoment = 1000;

// Changes the watch is shown to tell apart, applied after the shipped ones,
// and the tables each holds while it works.
struct Case {
  std::string name;
  std::string sql;
  std::set<std::string> held;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"9901-sets-a-column-not-null.sql",
       "alter table public.patient_tests alter column status set not null;",
       {"public.patient_tests"}},
      {"9902-adds-a-validated-check.sql",
       "alter table public.messaging_consents add constraint consents_phone_given check (phone <> '');",
       {"public.messaging_consents"}},
      {"9903-builds-an-index.sql", "create index patients_surname on public.patients (surname);", {"public.patients"}},
      {"9904-builds-an-index-it-names-by-format.sql",
       "do $$ begin execute format('create index %I on public.audit_log (%I)', 'audit_log_action', 'action'); end $$;",
       {"public.audit_log"}},
      {"9905-fills-stored-rows-beside-a-new-trigger.sql",
       "create function public.touched() returns trigger language plpgsql as $$ begin return new; end $$;\n"
       "create trigger touched before update on public.patient_tests for each row execute function public.touched();\n"
       "update public.patient_tests set notes = 'seen';",
       {"public.patient_tests"}},
      {"9906-changes-a-columns-type.sql",
       "alter table public.visit_payments alter column receipt_number type varchar(40);",
       {"public.visit_payments"}},
      {"9907-adds-a-unique-constraint.sql",
       "alter table public.patient_profiles add constraint profiles_mrn_once unique (mrn);",
       {"public.patient_profiles"}},
      {"9908-adds-a-foreign-key.sql",
       "alter table public.audit_log add constraint audit_log_clinic foreign key (organization_id)\n"
       "  references public.organizations (id);",
       {"public.audit_log", "public.organizations"}},
      {"9909-adds-a-column-each-row-computes.sql",
       "alter table public.audit_log add column seen_at timestamptz default clock_timestamp();",
       {"public.audit_log"}},
      {"9910-locks-a-table-by-hand.sql",
       "lock table public.patients in share mode;\nupdate public.patient_profiles set address = 'x';",
       {"public.patients"}},
      // What the road apart makes of the same.
      {"9911-validates-a-check-apart.sql",
       "alter table public.patients add constraint patients_slip_given check (slip_number <> '') not valid;\n"
       "select public.zizo_put_after('alter table public.patients validate constraint patients_slip_given');",
       {}},
      {"9912-sets-a-column-not-null-apart.sql",
       "alter table public.messaging_consents add constraint consents_subject_given\n"
       "  check (subject_id is not null) not valid;\n"
       "select public.zizo_put_after(\n"
       "  'alter table public.messaging_consents validate constraint consents_subject_given');\n"
       "select public.zizo_put_after('alter table public.messaging_consents alter column subject_id set not null;\n"
       "  alter table public.messaging_consents drop constraint consents_subject_given');",
       {}},
      {"9913-fills-stored-rows-apart-after-a-new-trigger.sql",
       "create trigger touched before update on public.patient_profiles\n"
       "  for each row execute function public.touched();\n"
       "select public.zizo_put_after('update public.patient_profiles set address = ''seen''');",
       {}},
      {"9914-builds-an-index-apart.sql",
       "select public.zizo_put_index('public.patients', 'patients_phone',\n"
       "  'create index if not exists patients_phone on public.patients (phone)');",
       {}},
      {"9915-fills-and-indexes-a-table-it-made.sql",
       "create table public.notes (id bigint primary key, body text);\n"
       "insert into public.notes select g, 'x' from generate_series(1, 5000) g;\n"
       "create index notes_body on public.notes (body);",
       {}},
      {"9916-adds-a-column-with-a-default.sql",
       "alter table public.patient_tests add column reviewed boolean not null default false;",
       {}},
  };
  return all;
}

// What the changes of one start held while they worked, by the change (its
// file's name, and " apart N" for the Nth thing it handed apart).
struct Holds {
  std::string failure;
  std::map<std::string, std::set<std::string>> by_change;
  std::string told;  // every hold, one line each
};

std::expected<std::string, std::string> data_file(std::string_view name) {
  auto path = std::filesystem::path(ZIZO_TEST_DIR) / "data" / name;
  auto text = platform::read_file(path);
  if (!text) return std::unexpected(path.string() + ": " + platform::error_text(text.error()));
  return std::move(*text);
}

// A database of the first schema filled as one in use, watched, then every
// change applied to it as a start applies them, the shipped ones first.
Holds watch_every_change() {
  Holds holds;
  auto scripts = embedded_scripts();
  if (!scripts) return {.failure = scripts.error()};
  auto name = cluster().create_database("locks");
  if (!name) return {.failure = name.error()};
  auto pool = Pool::open(cluster().conninfo(*name), {.max_connections = 1});
  if (!pool) return {.failure = pool.error().text()};
  if (auto made = migrate(**pool, Scripts{.put = scripts->put, .compat = scripts->compat, .schema = scripts->schema});
      !made)
    return {.failure = made.error()};
  for (auto file : {"a-clinic-in-use.sql", "lock-watch.sql"}) {
    auto sql = data_file(file);
    if (!sql) return {.failure = sql.error()};
    if (auto ran = (*pool)->acquire().value()->exec_script(*sql); !ran)
      return {.failure = std::string(file) + ": " + ran.error().text()};
  }
  auto changes = scripts->changes;
  for (const auto& c : cases()) changes.push_back({c.name, c.sql});
  if (auto applied = migrate(**pool, Scripts{.schema = scripts->schema, .changes = std::move(changes)}); !applied)
    return {.failure = applied.error()};
  auto rows = (*pool)->acquire().value()->exec(
      "select label, held, tag, work::text from lock_watch.holds() where work >= " + std::to_string(kAMoment) +
      " order by 1, 2");
  if (!rows) return {.failure = rows.error().text()};
  for (int i = 0; i < rows->rows(); ++i) {
    auto row = rows->row(i);
    std::string label(row.text(0));
    holds.by_change[label.substr(0, label.find(" apart "))].insert(std::string(row.text(1)));
    holds.told += label + " holds " + std::string(row.text(1)) + " (" + std::string(row.text(2)) + ") through " +
                  std::string(row.text(3)) + " rows\n";
  }
  return holds;
}

const Holds& holds() {
  static const Holds watched = watch_every_change();
  return watched;
}

TEST(SchemaChangeLocks, WhatHoldsATableItDidNotMakeWhileItWorksIsFound) {
  ASSERT_EQ(holds().failure, "");
  for (const auto& c : cases()) {
    auto found = holds().by_change.find(c.name);
    EXPECT_EQ(found == holds().by_change.end() ? std::set<std::string>{} : found->second, c.held) << c.name << "\n"
                                                                                                  << holds().told;
  }
}

// The shipped changes hold a table in use a moment at most, with one said
// why not: pairing stored wallet charges with their debits must not meet a
// charge written meanwhile that takes a debit the pairing gives another, and
// no unique index holds that before sql/indexes.sql builds it, after every
// change; so the charges' writes wait for the pairing, as they did.
TEST(SchemaChangeLocks, NoShippedChangeHoldsATableItDidNotMakeWhileItWorks) {
  ASSERT_EQ(holds().failure, "");
  std::map<std::string, std::set<std::string>> shipped;
  for (const auto& [change, held] : holds().by_change)
    if (change < cases().front().name) shipped[change] = held;
  std::map<std::string, std::set<std::string>> said_why_not = {
      {"0548-a-wallet-charge-names-its-debit.sql", {"public.external_department_charges"}},
  };
  EXPECT_EQ(shipped, said_why_not) << holds().told;
}

}  // namespace
}  // namespace zizo::server::db
