// A database made by an earlier version, started by this one: it ends as a
// new database of this version would, its rules are this version's, and a
// second start applies nothing again.

#include "started_db.hpp"
#include "zizo/testing/log_capture.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>

namespace zizo::workstation::schema_test {
namespace {

// Everything of schema public that a rule or a read depends on, one line an
// object: tables and their rights, columns in order, constraints, indexes,
// triggers, functions with their rights, policies and sequences.
constexpr std::string_view kCatalogue = R"sql(
with public_relations as (
  select c.* from pg_catalog.pg_class c
   where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p', 'v', 'm', 'S', 'f')
), sorted_acl(oid, acl) as (
  select c.oid, (select string_agg(a::text, ',' order by a::text) from unnest(c.relacl) a) from public_relations c
)
select line from (
  select pg_catalog.format('relation %s %s rls=%s acl=%s', c.relname, c.relkind, c.relrowsecurity, a.acl) as line
    from public_relations c join sorted_acl a on a.oid = c.oid
  union all
  select pg_catalog.format('column %s.%s #%s %s not null=%s default=%s', c.relname, t.attname,
                           row_number() over (partition by t.attrelid order by t.attnum),
                           pg_catalog.format_type(t.atttypid, t.atttypmod), t.attnotnull,
                           pg_catalog.pg_get_expr(d.adbin, d.adrelid))
    from pg_catalog.pg_attribute t
    join public_relations c on c.oid = t.attrelid
    left join pg_catalog.pg_attrdef d on d.adrelid = t.attrelid and d.adnum = t.attnum
   where t.attnum > 0 and not t.attisdropped and c.relkind <> 'S'
  union all
  select pg_catalog.format('constraint %s.%s %s valid=%s', k.conrelid::regclass, k.conname,
                           pg_catalog.pg_get_constraintdef(k.oid), k.convalidated)
    from pg_catalog.pg_constraint k where k.connamespace = 'public'::regnamespace
  union all
  select pg_catalog.format('index %s', i.indexdef) from pg_catalog.pg_indexes i where i.schemaname = 'public'
  union all
  select pg_catalog.format('trigger %s enabled=%s', pg_catalog.pg_get_triggerdef(g.oid), g.tgenabled)
    from pg_catalog.pg_trigger g join public_relations c on c.oid = g.tgrelid
   where not g.tgisinternal
  union all
  select pg_catalog.format('function %s acl=%s %s', p.oid::regprocedure,
                           (select string_agg(a::text, ',' order by a::text) from unnest(p.proacl) a),
                           pg_catalog.pg_get_functiondef(p.oid))
    from pg_catalog.pg_proc p
   where p.pronamespace = 'public'::regnamespace and p.prokind in ('f', 'p')
  union all
  select pg_catalog.format('policy %s.%s %s %s roles=%s using=%s check=%s', p.tablename, p.policyname,
                           p.permissive, p.cmd, p.roles, p.qual, p.with_check)
    from pg_catalog.pg_policies p where p.schemaname = 'public'
  union all
  select pg_catalog.format('sequence %s %s start=%s by=%s cache=%s owned by=%s', s.sequencename, s.data_type,
                           s.start_value, s.increment_by, s.cache_size,
                           (select d.refobjid::regclass || '.' || t.attname
                              from pg_catalog.pg_depend d
                              join pg_catalog.pg_attribute t on t.attrelid = d.refobjid and t.attnum = d.refobjsubid
                             where d.classid = 'pg_catalog.pg_class'::regclass and d.deptype = 'a'
                               and d.objid = ('public.' || quote_ident(s.sequencename))::regclass))
    from pg_catalog.pg_sequences s where s.schemaname = 'public'
) catalogue
order by line
)sql";

std::set<std::string> catalogue(SchemaDb& db) {
  auto rows = db.sql(kCatalogue);
  EXPECT_TRUE(rows) << rows.error().message;
  std::set<std::string> lines;
  for (int i = 0; rows && i < rows->rows(); ++i) lines.emplace(rows->row(i).text(0));
  return lines;
}

// The lines of `one` that `other` lacks, for a failure that shows what differs.
std::string only_in(const std::set<std::string>& one, const std::set<std::string>& other) {
  std::vector<std::string> missing;
  std::ranges::set_difference(one, other, std::back_inserter(missing));
  std::string text;
  for (const auto& line : missing) text += "\n  " + line;
  return text;
}

std::vector<std::string> embedded_change_names() {
  auto scripts = sdb::embedded_scripts();
  EXPECT_TRUE(scripts) << scripts.error();
  std::vector<std::string> names;
  for (const auto& change : scripts ? scripts->changes : std::vector<sdb::SchemaChange>{}) names.push_back(change.name);
  return names;
}

std::vector<std::string> recorded_changes(SchemaDb& db) {
  auto rows = db.sql("select name || ' ' || applied_at from public.zizo_schema_changes order by name");
  EXPECT_TRUE(rows) << rows.error().message;
  std::vector<std::string> names;
  for (int i = 0; rows && i < rows->rows(); ++i) names.emplace_back(rows->row(i).text(0));
  return names;
}

TEST(Upgrade, AnEarlierDatabaseEndsAsANewOneAndASecondStartAppliesNothing) {
  auto fresh = started();
  auto earlier = SchemaDb::earlier();
  auto before = catalogue(*earlier);
  auto wanted = catalogue(*fresh);
  ASSERT_NE(before, wanted) << "the fixture is no earlier than this version";

  auto changes = embedded_change_names();
  ASSERT_FALSE(changes.empty());
  {
    testing::LogCapture log;
    auto migrated = sdb::migrate(earlier->admin());
    ASSERT_TRUE(migrated) << migrated.error();
    for (const auto& name : changes) EXPECT_EQ(log.count("start: schema change " + name + " took "), 1) << name;
    EXPECT_FALSE(log.has("base schema took"));
  }
  auto after = catalogue(*earlier);
  EXPECT_EQ(after, wanted) << "only after the upgrade:" << only_in(after, wanted)
                           << "\nonly in a new database:" << only_in(wanted, after);

  auto recorded = recorded_changes(*earlier);
  EXPECT_EQ(recorded.size(), changes.size());
  testing::LogCapture again;
  auto second = sdb::migrate(earlier->admin());
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(again.has("start: schema change ")) << "a change was applied twice";
  EXPECT_EQ(recorded_changes(*earlier), recorded) << "records taken again";
  EXPECT_EQ(catalogue(*earlier), wanted);
}

// Rules that came after the earlier version hold on its database once this
// version has started on it, for a clinic member as for any request.
TEST(Upgrade, TheLaterRulesHoldOnAnEarlierDatabase) {
  // The cloud's database, as the cloud migrates it: its numbering takes no blocks.
  auto db = SchemaDb::earlier(false);
  auto scripts = sdb::embedded_scripts();
  ASSERT_TRUE(scripts) << scripts.error();
  scripts->workstation.reset();
  ASSERT_TRUE(sdb::migrate(db->admin(), *scripts));
  auto org = db->clinic();
  auto desk = db->member(org, "admin");

  struct Rule {
    const char* name;
    std::function<Outcome(sdb::Tx&)> attempt;
    std::string_view refusal;
  };
  auto written_off = db->visit(org, "100");
  ASSERT_TRUE(
      db->sql("insert into public.write_offs (id, organization_id, patient_id, amount, category, reason,"
              " written_off_at) values (gen_random_uuid(), $1, $2::bigint, 100, 'hardship', 'x', now())",
              sdb::uuid(org), written_off));
  auto full = db->wallet(org, db->visit(org, "0"), "92233720368547758");
  const Rule rules[] = {
      {"a debt written off is not collected again",
       [&](sdb::Tx& tx) {
         return tx.query("select public.apply_visit_payments($1)",
                         sdb::jsonb(fmt::format(R"([{{"organization_id": "{}", "patient_id": {}, "amount": 50,)"
                                                R"( "method": "cash", "received_at": "2026-03-01T10:00:00Z",)"
                                                R"( "stage": "collection"}}])",
                                                org, written_off)));
       },
       "OVERPAYMENT"},
      {"a wallet's balance stays in the money range",
       [&](sdb::Tx& tx) {
         return tx.query("select public.deposit_to_wallet($1, null)",
                         sdb::jsonb(fmt::format(R"({{"id": "{}", "organization_id": "{}", "amount": 1}})", full, org)));
       },
       "BALANCE_OUT_OF_RANGE"},
      {"a price stays in the money range",
       [&](sdb::Tx& tx) {
         return tx.query(
             "insert into public.test_prices (organization_id, test_id, test_name, price) values ($1, "
             "gen_random_uuid(), 'FBC', -1)",
             sdb::uuid(org));
       },
       "new row for relation \"test_prices\" violates check constraint \"test_prices_price_in_range\""},
      {"no caller asks which clinic owns an id",
       [&](sdb::Tx& tx) { return tx.query("select public.clinic_of('visit', $1)", written_off); },
       "permission denied for function clinic_of"},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.name);
    auto tx = db->as(desk);
    EXPECT_TRUE(refused_with(rule.attempt(tx), rule.refusal));
  }
}

// A price an earlier version let in breaks a later rule: the start goes on and
// says so, the row stays, and every new write is held to the rule.
TEST(Upgrade, ARowAnEarlierVersionLetInIsKeptAndTheStartGoesOn) {
  auto db = SchemaDb::earlier();
  auto org = db->clinic();
  ASSERT_TRUE(
      db->sql("insert into public.test_prices (organization_id, test_id, test_name, price)"
              " values ($1, gen_random_uuid(), 'FBC', -5)",
              sdb::uuid(org)));
  testing::LogCapture log;
  auto migrated = sdb::migrate(db->admin());
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(log.count("holds rows that break test_prices_price_in_range"), 1);
  EXPECT_EQ(db->value("select count(*) from public.test_prices where price < 0"), "1");
  EXPECT_EQ(db->value("select convalidated from pg_catalog.pg_constraint where conname = 'test_prices_price_in_range'"),
            "f");
  auto desk = db->member(org, "admin");
  auto tx = db->as(desk);
  EXPECT_TRUE(refused_with(tx.query("insert into public.test_prices (organization_id, test_id, test_name, price)"
                                    " values ($1, gen_random_uuid(), 'ESR', -1)",
                                    sdb::uuid(org)),
                           "new row for relation \"test_prices\" violates check constraint"));
}

// A PC could once give a clinic's support member a password through the
// cloud's account relay: the cloud's next start takes it away, and leaves
// every other account's.
TEST(Upgrade, ASupportMemberLosesAPasswordAnEarlierVersionLetInAtTheNextStart) {
  auto db = SchemaDb::earlier(false);
  const std::string hash = "$2b$10$" + std::string(53, 'a');
  auto account = [&](std::string_view email) {
    return db->value(
        "insert into auth.users (id, email, encrypted_password) values (gen_random_uuid(), $1, $2)"
        " returning id::text",
        std::string(email), hash);
  };
  auto support = account("help@help.ostrel.invalid");
  auto member = account("member@lab.ng");
  ASSERT_TRUE(db->sql("insert into public.zizo_help_people (organization_id, user_id) values (gen_random_uuid(), $1)",
                      sdb::uuid(support)));
  auto scripts = sdb::embedded_scripts();
  ASSERT_TRUE(scripts) << scripts.error();
  scripts->workstation.reset();
  auto migrated = sdb::migrate(db->admin(), *scripts);
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(db->value("select coalesce(encrypted_password, 'none') from auth.users where id = $1", sdb::uuid(support)),
            "none");
  EXPECT_EQ(db->value("select encrypted_password from auth.users where id = $1", sdb::uuid(member)), hash);
}

// Tests of no clinic an earlier version let in: one kept from before a test
// carried its clinic, a PC's own test that "left" its clinic for none naming
// another clinic's visit (as the sync wrote it), and one whose visit is gone.
// The start counts the rows of no clinic naming a clinic's row among those
// naming another clinic's; the first takes its visit's clinic, the others are
// set aside whole and said, and no road stores a test of no clinic again. A
// workstation's database and the cloud's alike.
TEST(Upgrade, TestsOfNoClinicTakeTheirVisitsClinicOrAreSetAsideAtTheNextStart) {
  for (bool workstation : {true, false}) {
    SCOPED_TRACE(workstation ? "a workstation's database" : "the cloud's");
    auto db = SchemaDb::earlier(workstation);
    // A workstation numbers visits from the blocks its cloud reserved.
    if (workstation) {
      ASSERT_TRUE(db->sql("insert into public.zizo_id_blocks (entity, next_id, last_id) values ('patients', 1, 10)"));
    }
    auto org = db->clinic();
    auto other = db->clinic();
    auto visit = db->visit(org, "0");
    auto theirs = db->visit(other, "0");
    ASSERT_TRUE(
        db->sql("insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department)"
                " values ($1::bigint, null, 'MP', 'Malaria parasite', 'lab')",
                visit));
    {
      auto tx = sdb::Tx::begin(db->admin(), "select set_config('session_replication_role', 'replica', true)");
      ASSERT_TRUE(tx);
      for (const auto& [name, moved_to] :
           {std::pair{"HIV 1/2 Antibody", visit}, std::pair{"Urinalysis", std::string("99999999")}}) {
        auto made = tx->query(
            "with t as (insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department)"
            " values ($1::bigint, $2, 'T', $3, 'lab') returning id) select id::text from t",
            theirs, sdb::uuid(other), std::string(name));
        ASSERT_TRUE(made) << made.error().message;
        auto left =
            tx->query("update public.patient_tests set organization_id = null, patient_id = $2::bigint where id = $1",
                      sdb::uuid(std::string(made->row(0).text(0))), moved_to);
        ASSERT_TRUE(left) << left.error().message;
      }
      ASSERT_TRUE(tx->commit());
    }

    testing::LogCapture log;
    auto scripts = sdb::embedded_scripts();
    ASSERT_TRUE(scripts) << scripts.error();
    if (!workstation) scripts->workstation.reset();
    auto migrated = sdb::migrate(db->admin(), *scripts);
    ASSERT_TRUE(migrated) << migrated.error();
    EXPECT_TRUE(log.has("2 stored rows name a row of another clinic")) << log.text();
    EXPECT_TRUE(
        log.has("tests of no clinic: 1 took their visit's clinic, 2 that nothing showed to be their visit's"
                " were set aside in public.zizo_rows_of_no_clinic"))
        << log.text();
    EXPECT_EQ(db->value("select string_agg(test_name || ' ' || organization_id, ', ') from public.patient_tests"),
              "Malaria parasite " + org);
    EXPECT_EQ(db->value("select string_agg(row ->> 'test_name', ', ' order by row ->> 'test_name')"
                        " from public.zizo_rows_of_no_clinic"),
              "HIV 1/2 Antibody, Urinalysis");
    auto tx = sdb::Tx::begin(db->admin(), "select set_config('session_replication_role', 'replica', true)");
    ASSERT_TRUE(tx);
    EXPECT_TRUE(refused_with(tx->query("insert into public.patient_tests (patient_id, test_id, test_name, department)"
                                       " values ($1::bigint, 'T', 'FBC', 'lab')",
                                       visit),
                             "null value in column \"organization_id\""));
  }
}

}  // namespace
}  // namespace zizo::workstation::schema_test
