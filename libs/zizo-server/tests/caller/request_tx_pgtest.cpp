#include "compat_database.hpp"

#include "zizo/server/caller.hpp"

#include "zizo/api/json/document.hpp"

#include <gtest/gtest.h>

namespace zizo::server {
namespace {

namespace json = api::json;

// One connection, so every transaction below reuses the same session.
std::shared_ptr<db::Pool> api_pool() {
  static std::string database = test_support::compat_database("request_tx");
  db::PoolOptions options;
  options.max_connections = 1;
  auto pool = db::Pool::open(test_support::api_conninfo(database), options);
  EXPECT_TRUE(pool.has_value()) << pool.error().message;
  return *pool;
}

std::string one(db::Tx& tx, std::string_view sql) {
  auto r = tx.exec(sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << r.error().message;
  if (!r) return "<failed>";
  auto v = r->get(0, 0);
  return v ? std::string(*v) : "<null>";
}

constexpr std::string_view kSession =
    "select pg_backend_pid() || ' ' || current_user || ' [' || coalesce(current_setting('request.jwt.claims', true), "
    "'') || '] [' || coalesce(current_setting('request.jwt.claim.sub', true), '') || '] ' || "
    "current_setting('statement_timeout')";

TEST(RequestTx, RunsAsTheCallerWithItsClaims) {
  auto pool = api_pool();
  Caller user{"authenticated",
              *json::parse(R"({"sub":"0190f0c2-7e4b-7000-8000-00000000000a","role":"authenticated","email":"a@b.ng",)"
                           R"("name":"O'Brien \"x\"'); drop table x; --"})")};
  auto tx = begin_as(*pool, user);
  ASSERT_TRUE(tx) << tx.error().message;
  EXPECT_EQ(one(*tx, "select current_user"), "authenticated");
  EXPECT_EQ(one(*tx, "select auth.uid()"), "0190f0c2-7e4b-7000-8000-00000000000a");
  EXPECT_EQ(one(*tx, "select auth.role() || ' ' || auth.email()"), "authenticated a@b.ng");
  EXPECT_EQ(one(*tx, "select current_setting('request.jwt.claims')"),
            R"({"email":"a@b.ng","name":"O'Brien \"x\"'); drop table x; --","role":"authenticated",)"
            R"("sub":"0190f0c2-7e4b-7000-8000-00000000000a"})");
  EXPECT_EQ(one(*tx, "select current_setting('statement_timeout')"), "20s");
  EXPECT_TRUE(tx->commit());
}

TEST(RequestTx, AnonymousAndSubjectlessCallersHaveNoUid) {
  auto pool = api_pool();
  for (const auto& caller :
       {Caller::anonymous(), Caller{"authenticated", *json::parse(R"({"role":"authenticated"})")}}) {
    auto tx = begin_as(*pool, caller);
    ASSERT_TRUE(tx) << tx.error().message;
    EXPECT_EQ(one(*tx, "select current_user"), caller.role);
    EXPECT_EQ(one(*tx, "select '[' || current_setting('request.jwt.claim.sub') || ']'"), "[]");
    EXPECT_EQ(one(*tx, "select auth.uid()"), "<null>");
  }
}

TEST(RequestTx, TheConnectionGoesBackCleanAfterAFailure) {
  auto pool = api_pool();
  std::string before;
  {
    auto tx = db::Tx::begin(*pool);
    before = one(*tx, kSession);
  }
  {
    auto tx = begin_as(*pool, Caller{"service_role", *json::parse(R"({"role":"service_role","sub":"s"})")});
    ASSERT_TRUE(tx);
    EXPECT_EQ(one(*tx, "select current_user"), "service_role");
    EXPECT_FALSE(tx->exec("select 1/0"));
    EXPECT_FALSE(tx->commit());
  }
  auto tx = db::Tx::begin(*pool);
  EXPECT_EQ(one(*tx, kSession), before);
  EXPECT_TRUE(before.ends_with(" zizo_api [] [] 0")) << before;
}

TEST(RequestTx, ARoleTheLoginMayNotTakeIsADatabaseFailure) {
  auto pool = api_pool();
  auto refused = begin_as(*pool, Caller{"postgres", json::Object{}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sqlstate, "42501");
  EXPECT_EQ(internal_error(refused.error()), HttpError(500, "ZIZO500", "Server error"));
  auto nul = begin_as(*pool, Caller{"authenticated", json::Object{{"sub", std::string("a\0b", 3)}}});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().sqlstate, "22021");
  auto tx = begin_as(*pool, Caller::anonymous());
  ASSERT_TRUE(tx);
  EXPECT_EQ(one(*tx, "select current_user"), "anon");
}

TEST(RequestTx, ControlRunsAsTheServiceRoleWithoutClaims) {
  auto pool = api_pool();
  auto tx = begin_control(*pool);
  ASSERT_TRUE(tx);
  EXPECT_EQ(one(*tx, "select current_user || ' ' || current_setting('statement_timeout')"), "service_role 20s");
  EXPECT_EQ(one(*tx, "select auth.uid()"), "<null>");
  EXPECT_EQ(one(*tx, "select count(*) from storage.buckets"), "1");
}

TEST(RequestTx, ServiceRunsAsTheServiceRoleWithoutATimeout) {
  auto pool = api_pool();
  auto tx = begin_service(*pool);
  ASSERT_TRUE(tx);
  EXPECT_EQ(one(*tx, "select current_user || ' ' || current_setting('statement_timeout')"), "service_role 0");
  EXPECT_EQ(one(*tx, "select auth.uid()"), "<null>");
}

}  // namespace
}  // namespace zizo::server
