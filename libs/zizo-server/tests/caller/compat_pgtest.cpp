/*
 * Runs the compatibility SQL against a real PostgreSQL cluster and checks what it leaves behind:
 * roles, extensions, tables, the seeded bucket, the claim-reading functions and the access rights.
 * Each test makes its own database with the script already applied, then looks at it through a
 * superuser connection or the server's login. Most checks squeeze a query into one text value and
 * compare that. Roles belong to the cluster and not to a database, so a test that alters one has
 * to put it back for the others.
 */
#include "compat_database.hpp"

#include "zizo/server/db/connection.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::server {
namespace {

using test_support::api_conninfo;
using test_support::compat_database;
using test_support::compat_sql;
using testing::cluster;

// Uses EXPECT because gtest's ASSERT macros return from the function without a value and so do not
// compile here.
db::Connection superuser(const std::string& database) {
  auto conn = db::Connection::open(cluster().conninfo(database));
  EXPECT_TRUE(conn.has_value());
  return std::move(*conn);
}

std::string one(db::Connection& conn, const std::string& sql) {
  auto r = conn.exec(sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << r.error().message;
  if (!r || r->rows() == 0) return "<none>";
  auto v = r->get(0, 0);
  return v ? std::string(*v) : "<null>";
}

TEST(Compat, MakesEverythingAndASecondRunChangesNothing) {
  auto database = compat_database("compat");
  auto conn = superuser(database);
  // Spoils the bucket's settings before the second run. The check for 2097152 and public further
  // down therefore shows that the script writes these values again, and the count of 1 that it
  // does so without adding a second bucket.
  ASSERT_TRUE(conn.exec_script("update storage.buckets set file_size_limit = 1, public = false"));
  ASSERT_TRUE(conn.exec_script(compat_sql())) << "second run";

  // The three flags are login, inherit and bypassrls, in that order. The server's login may log in
  // but does not inherit, so it gains the rights of the roles granted to it only by switching to
  // them with SET ROLE.
  EXPECT_EQ(one(conn,
                "select string_agg(rolname || ':' || rolcanlogin || rolinherit || rolbypassrls, ' ' order by rolname)"
                "  from pg_roles where rolname in ('anon', 'authenticated', 'service_role', 'zizo_api')"),
            "anon:falsefalsefalse authenticated:falsefalsefalse service_role:falsefalsetrue zizo_api:truefalsefalse");
  EXPECT_EQ(
      one(conn,
          "select string_agg(b.rolname, ' ' order by b.rolname) from pg_auth_members m"
          "  join pg_roles b on b.oid = m.roleid join pg_roles u on u.oid = m.member where u.rolname = 'zizo_api'"),
      "anon authenticated service_role");
  EXPECT_EQ(
      one(conn,
          "select string_agg(extname || '@' || extnamespace::regnamespace, ' ' order by extname) from pg_extension"
          "  where extname in ('uuid-ossp', 'pgcrypto')"),
      "pgcrypto@extensions uuid-ossp@extensions");
  EXPECT_EQ(one(conn,
                "select string_agg(table_schema || '.' || table_name, ' ' order by table_schema || '.' || table_name)"
                "  from information_schema.tables"
                "  where table_schema in ('auth', 'storage')"),
            "auth.identities auth.users auth.zizo_codes auth.zizo_sessions auth.zizo_station_sessions storage.buckets "
            "storage.objects");
  EXPECT_EQ(one(conn,
                "select name || ' ' || public || ' ' || file_size_limit || ' ' || allowed_mime_types::text"
                "  from storage.buckets where id = 'signatures'"),
            "signatures true 2097152 {image/png,image/jpeg}");
  EXPECT_EQ(one(conn, "select count(*) from storage.buckets"), "1");
  // Table rights stop at rows.
  EXPECT_EQ(one(conn, "select has_table_privilege('service_role', 'auth.users', 'truncate')"), "f");
  EXPECT_EQ(one(conn, "select has_table_privilege('anon', 'auth.users', 'select')"), "f");
}

TEST(Compat, LeavesAnExistingRoleAsItIsButStillGrantsIt) {
  auto database = compat_database("compat_role");
  auto conn = superuser(database);
  // Changes a role of the whole cluster, so the effect outlives this database. The last statement
  // restores noinherit, which the role check in the first test expects. The revoked grant needs no
  // such step, because the second run of the script gives it back.
  ASSERT_TRUE(conn.exec_script("alter role anon inherit; revoke anon from zizo_api"));
  ASSERT_TRUE(conn.exec_script(compat_sql()));
  EXPECT_EQ(one(conn, "select rolinherit from pg_roles where rolname = 'anon'"), "t");
  EXPECT_EQ(one(conn, "select pg_has_role('zizo_api', 'anon', 'member')"), "t");
  ASSERT_TRUE(conn.exec_script("alter role anon noinherit"));
}

TEST(Compat, AuthFunctionsReadTheTransactionsClaims) {
  auto database = compat_database("compat_claims");
  auto conn = superuser(database);
  // coalesce returns its first value that is not null, so "all null" proves that all four
  // functions gave null.
  EXPECT_EQ(one(conn, "select coalesce(auth.uid()::text, auth.role(), auth.email(), auth.jwt()::text, 'all null')"),
            "all null");

  // set_config with true as its last argument holds only until the transaction ends, so the
  // settings and the queries that read them must share one explicit transaction.
  ASSERT_TRUE(conn.exec_script("begin"));
  // An empty claim.sub counts as not set, so auth.uid() takes the sub from the JSON claims and
  // gives the id ending in 1. Once claim.sub holds the id ending in 2, that one wins over the
  // JSON.
  ASSERT_TRUE(conn.exec("select set_config('request.jwt.claim.sub', '', true)"));
  ASSERT_TRUE(conn.exec(
      R"(select set_config('request.jwt.claims', '{"sub":"0190f0c2-7e4b-7000-8000-000000000001","role":"authenticated","email":"a@b.ng"}', true))"));
  EXPECT_EQ(one(conn, "select auth.uid()"), "0190f0c2-7e4b-7000-8000-000000000001");
  EXPECT_EQ(one(conn, "select auth.role() || ' ' || auth.email()"), "authenticated a@b.ng");
  EXPECT_EQ(one(conn, "select auth.jwt()->>'email'"), "a@b.ng");
  ASSERT_TRUE(conn.exec("select set_config('request.jwt.claim.sub', '0190f0c2-7e4b-7000-8000-000000000002', true)"));
  EXPECT_EQ(one(conn, "select auth.uid()"), "0190f0c2-7e4b-7000-8000-000000000002");
  ASSERT_TRUE(conn.exec_script("commit"));

  // After the transaction the settings read as empty text: still nothing.
  EXPECT_EQ(one(conn, "select coalesce(auth.uid()::text, auth.role(), auth.jwt()::text, 'all null')"), "all null");

  ASSERT_TRUE(conn.exec_script("begin"));
  ASSERT_TRUE(conn.exec(R"(select set_config('request.jwt.claims', '{"sub":"nope"}', true))"));
  // A sub that is not a UUID raises an error, 22P02 for invalid text, instead of reading as null.
  // The error aborts the transaction, which is why it ends in a rollback.
  auto bad = conn.exec("select auth.uid()");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().sqlstate, "22P02");
  ASSERT_TRUE(conn.exec_script("rollback"));
}

TEST(Compat, UsersAndTheirDependentRows) {
  auto database = compat_database("compat_users");
  auto conn = superuser(database);
  // Two users with a null email can stand side by side, as nulls do not collide in the unique
  // check. The first user gets one row in each of the four dependent tables for the delete below.
  ASSERT_TRUE(conn.exec_script(R"(
    insert into auth.users (id, email) values
      ('00000000-0000-0000-0000-000000000001', 'Ada@Clinic.ng'),
      ('00000000-0000-0000-0000-000000000002', null),
      ('00000000-0000-0000-0000-000000000003', null);
    insert into auth.identities (provider_id, user_id, identity_data, provider)
      values ('p1', '00000000-0000-0000-0000-000000000001', '{"email":"Ada@Clinic.ng"}', 'email');
    insert into auth.zizo_sessions (id, user_id, refresh_hash)
      values (gen_random_uuid(), '00000000-0000-0000-0000-000000000001', 'h1');
    insert into auth.zizo_codes (code_hash, user_id, kind) values ('c1', '00000000-0000-0000-0000-000000000001', 'recovery');
    insert into auth.zizo_station_sessions (token_hash, user_id) values ('s1', '00000000-0000-0000-0000-000000000001');
  )"));
  // Differs from the stored address only in letter case and still breaks uniqueness (23505). The
  // identity's email, read below, comes out in lower case although its JSON was written with
  // capitals.
  auto twin = conn.exec("insert into auth.users (id, email) values (gen_random_uuid(), 'ada@clinic.NG')");
  ASSERT_FALSE(twin.has_value());
  EXPECT_EQ(twin.error().sqlstate, "23505");
  EXPECT_EQ(one(conn, "select email from auth.identities"), "ada@clinic.ng");
  EXPECT_EQ(one(conn, "select extensions.uuid_generate_v4() is not null"), "t");

  ASSERT_TRUE(conn.exec_script("delete from auth.users where id = '00000000-0000-0000-0000-000000000001'"));
  // Counts cannot be negative, so a sum of 0 means that deleting the user emptied all four tables.
  EXPECT_EQ(one(conn,
                "select (select count(*) from auth.identities) + (select count(*) from auth.zizo_sessions)"
                " + (select count(*) from auth.zizo_codes) + (select count(*) from auth.zizo_station_sessions)"),
            "0");
}

TEST(Compat, TheServerLoginReadsFilesButWritesOnlyAsServiceRole) {
  auto database = compat_database("compat_storage");
  auto api = db::Connection::open(api_conninfo(database));
  ASSERT_TRUE(api.has_value()) << api.error().message;
  EXPECT_EQ(one(*api, "select count(*) from storage.objects"), "0");
  // Reading works with the login's own rights, but the insert is refused with 42501, insufficient
  // privilege.
  auto refused = api->exec("insert into storage.objects (bucket_id, name) values ('signatures', 'a.png')");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().sqlstate, "42501");

  // SET LOCAL ROLE lasts until the end of the transaction, so the rollback takes back both the
  // role and the inserted row.
  ASSERT_TRUE(api->exec_script("begin; set local role service_role"));
  EXPECT_TRUE(api->exec("insert into storage.objects (bucket_id, name) values ('signatures', 'a.png')"));
  EXPECT_EQ(one(*api, "select count(*) from storage.objects"), "1");
  ASSERT_TRUE(api->exec_script("rollback"));
}

}  // namespace
}  // namespace zizo::server
