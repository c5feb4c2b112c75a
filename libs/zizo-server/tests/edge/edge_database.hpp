#pragma once
// The request road's tests, through the areas that run it: a database with
// the hosted-backend roles, one table of notes that the request roles may
// write, the areas' pool, and signed tokens.

#include "../caller/compat_database.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/tokens.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace zizo::server::edge::test_support {

inline constexpr std::string_view kSecret = "edge-test-signing-secret";

// `note` is unique only at commit, so a handler can succeed and its commit fail.
inline constexpr std::string_view kSchema = R"sql(
  create table public.notes (
    id bigserial primary key,
    note text not null,
    written_by text not null default current_user,
    sub text not null default coalesce(current_setting('request.jwt.claim.sub', true), ''),
    constraint notes_once unique (note) deferrable initially deferred
  );
  grant select, insert on public.notes to anon, authenticated, service_role;
  grant usage on sequence public.notes_id_seq to anon, authenticated, service_role;
  create role edge_outsider login;
)sql";

struct EdgeDatabase {
  std::string name;
  std::shared_ptr<db::Pool> pool;

  static EdgeDatabase& get() {
    static EdgeDatabase db = [] {
      auto name = server::test_support::compat_database("edge");
      auto admin = db::Connection::open(testing::cluster().conninfo(name));
      EXPECT_TRUE(admin && admin->exec_script(kSchema));
      auto pool = db::Pool::open(server::test_support::api_conninfo(name));
      EXPECT_TRUE(pool.has_value());
      return EdgeDatabase{name, *pool};
    }();
    return db;
  }

  // A pool whose login may take none of the request roles, so begin fails.
  std::shared_ptr<db::Pool> outsider() const {
    auto pool = db::Pool::open(testing::cluster().conninfo(name) + " user=edge_outsider");
    EXPECT_TRUE(pool.has_value());
    return *pool;
  }

  // "note by role for sub", in id order; empty when none was kept.
  std::string notes() const {
    auto admin = db::Connection::open(testing::cluster().conninfo(name));
    auto rows = admin->exec(
        "select coalesce(string_agg(note || ' by ' || written_by || ' for ' || sub, ', ' order by id), '') "
        "from public.notes");
    EXPECT_TRUE(rows.has_value());
    return std::string(rows->row(0).text(0));
  }

  void clear() const {
    auto admin = db::Connection::open(testing::cluster().conninfo(name));
    EXPECT_TRUE(admin->exec_script("truncate public.notes"));
  }
};

inline std::string bearer(std::string_view role, std::string_view sub = "") {
  api::json::Object claims{{"role", role}, {"exp", tokens::unix_now() + 600}};
  if (!sub.empty()) claims.push_back({"sub", sub});
  return "Bearer " + *tokens::sign_jwt(kSecret, claims);
}

inline http::Request post(std::string path, std::string body, std::string authorization = "",
                          std::string content_type = "application/json") {
  http::Request request;
  request.method = "POST";
  request.target = std::move(path);
  request.body = std::move(body);
  if (!authorization.empty()) request.headers.add("authorization", authorization);
  if (!content_type.empty()) request.headers.add("content-type", content_type);
  return request;
}

// What the process logged while `act` ran.
inline std::string captured_log(const std::function<void()>& act) {
  log::install(log::Settings{{{"", log::Level::Info}}, false});
  ::testing::internal::CaptureStdout();
  act();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace zizo::server::edge::test_support
