#pragma once
// The authentication routes served alone over loopback HTTP, as a workstation
// or the cloud serves them: a database migrated by the program's own start-up
// scripts, the server's login (zizo_api) as the pool, an AppState, and an
// attempt limiter and a workspace attempt list on a clock the test moves by
// hand.

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/auth/routes.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/http_fake.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/server_roles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zizo::server::auth::test_support {

inline constexpr std::string_view kSecret = "auth-test-signing-secret";
inline constexpr std::string_view kPublicUrl = "https://front-desk.local:3443";
inline constexpr std::string_view kCloudUrl = "https://cloud.example";
inline constexpr std::string_view kLocalUrl = "https://localhost:3443";
inline constexpr std::string_view kMailFrom = "no-reply@mail.ostrel.test";
inline constexpr std::string_view kMailKey = "mail-api-test-key";

// One migrated database for the whole test program; each test uses addresses
// of its own.
inline testing::MigratedDb& database() {
  static testing::MigratedDb db = [] {
    auto made = testing::migrated_db("auth");
    if (!made) {
      ADD_FAILURE() << made.error();
      std::abort();
    }
    return std::move(*made);
  }();
  return db;
}

// The one value of a statement run as the superuser, as text.
template <class... Args>
std::string value(std::string_view sql, Args&&... args) {
  auto lease = database().admin->acquire();
  if (!lease) return "<error: " + lease.error().message + ">";
  return testing::value_of((*lease)->query(sql, std::forward<Args>(args)...));
}

struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;  // empty when the answer has none
  std::string location;      // likewise
  std::string total_count;   // x-total-count, likewise
};

// The claims of an access token this server signed.
inline api::json::Value claims_of(std::string_view token) {
  auto claims = tokens::verify_jwt(kSecret, token, tokens::unix_now());
  EXPECT_TRUE(claims.has_value()) << token;
  return claims.value_or(api::json::Value{});
}

inline const api::json::Value& at(const api::json::Value& object, std::string_view name) {
  static const api::json::Value kAbsent;
  const auto* found = object.find(name);
  return found ? *found : kAbsent;
}

inline std::string text_at(const api::json::Value& object, std::string_view name) {
  const auto* text = at(object, name).get_if<std::string>();
  return text ? *text : "<not text>";
}

// The member names of an object, in the order written.
inline std::vector<std::string> member_names(const api::json::Value& object) {
  std::vector<std::string> names;
  if (const auto* members = object.get_if<api::json::Object>())
    for (const auto& m : *members) names.push_back(m.key);
  return names;
}

// A request body of `members`, as a client writes it.
inline std::string json_body(api::json::Object members) {
  return api::json::to_json(api::json::Value(std::move(members)));
}

// A token signed with the server's secret, for tokens the service never
// issues (no session, an odd subject).
inline std::string signed_token(api::json::Object claims) {
  claims.push_back({"exp", tokens::unix_now() + 600});
  return *tokens::sign_jwt(kSecret, api::json::Value(std::move(claims)));
}

// A service key as a back office holds one: made outside the service with its
// signing secret.
inline std::string service_token() { return signed_token({{"role", "service_role"}}); }

class AuthServer {
 public:
  // `mail_api`: the base address of the e-mail service, with a key; none: no key.
  explicit AuthServer(bool workstation, std::optional<std::string> mail_api = std::nullopt) {
    auto pool = db::Pool::open(testing::cluster().conninfo(database().name) + " user=zizo_api",
                               db::PoolOptions{.max_connections = 4});
    if (!pool) {
      ADD_FAILURE() << "api pool: " << pool.error().message;
      std::abort();
    }
    auto state = std::make_shared<AppState>();
    state->signing_secret = std::string(kSecret);
    state->config.public_url = std::string(kPublicUrl) + "/";
    state->config.cloud_url = std::string(kCloudUrl);
    state->config.redirect_urls = {std::string(kPublicUrl), std::string(kLocalUrl)};
    state->config.mail_from = std::string(kMailFrom);
    state->config.mail_from_name = "Ostrel";
    if (mail_api) {
      state->config.mail_api_url = *mail_api;
      state->config.brevo_key = std::string(kMailKey);
    }
    state->pool = *pool;
    testing::provide(*state, workstation ? testing::Program::Workstation : testing::Program::Cloud);
    state->attempts = std::make_shared<AttemptLimiter>([offset = offset_] {
      return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + std::chrono::seconds(offset->load());
    });
    state->workspace_attempts = std::make_shared<WorkspaceAttempts>([offset = offset_] {
      return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + std::chrono::seconds(offset->load());
    });
    state_ = state;
    http::Router routes;
    routes.nest("/auth/v1", auth::routes(state));
    server_.emplace(runtime_, std::move(routes));
  }

  // The clock of the limiter and the workspace attempt list moves on.
  void advance(std::chrono::seconds by) { *offset_ += by.count(); }
  AttemptLimiter& attempts() { return *state_->attempts; }
  const AppState& state() const { return *state_; }

  // `apikey`: the token sent in the apikey header, as hosted-auth clients send
  // a service key.
  Answer send(std::string_view method, std::string target, std::string body = {}, std::string bearer = {},
              std::string content_type = "application/json", std::string apikey = {}) {
    auto request = testing::make(method, std::move(target), std::move(body));
    if (!bearer.empty()) request.headers.set("authorization", "Bearer " + bearer);
    if (!apikey.empty()) request.headers.set("apikey", apikey);
    if (!content_type.empty()) request.headers.set("content-type", content_type);
    auto response = server_->send(request);
    return Answer{response.status, std::move(response.body), testing::header(response, "content-type"),
                  testing::header(response, "location"), testing::header(response, "x-total-count")};
  }
  Answer post(std::string target, std::string body, std::string bearer = {}) {
    return send("POST", std::move(target), std::move(body), std::move(bearer));
  }
  Answer get(std::string target, std::string bearer = {}) {
    return send("GET", std::move(target), {}, std::move(bearer), {});
  }
  Answer put(std::string target, std::string body, std::string bearer = {}) {
    return send("PUT", std::move(target), std::move(body), std::move(bearer));
  }
  Answer del(std::string target, std::string bearer = {}) {
    return send("DELETE", std::move(target), {}, std::move(bearer), {});
  }

  Answer sign_in(std::string_view email, std::string_view password) {
    return post("/auth/v1/token?grant_type=password",
                api::json::to_json(api::json::Value(api::json::Object{{"email", email}, {"password", password}})));
  }
  Answer refresh(std::string_view refresh_token) {
    return post("/auth/v1/token?grant_type=refresh_token",
                api::json::to_json(api::json::Value(api::json::Object{{"refresh_token", refresh_token}})));
  }

  // A new account as sign-up makes one (create_user in a service
  // transaction); returns its id.
  std::string account(std::string_view email, std::optional<std::string_view> password,
                      api::json::Value user_metadata = api::json::Object{}) {
    auto tx = begin_service(*state_->pool);
    EXPECT_TRUE(tx.has_value());
    auto user = create_user(*tx, email, password, true, api::json::Value{}, std::move(user_metadata));
    EXPECT_TRUE(user.has_value()) << (user ? "" : user.error().message);
    EXPECT_TRUE(tx->commit().has_value());
    return user ? user->id : "";
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> offset_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<AppState> state_;
  Runtime runtime_{RuntimeOptions{2, 2}};
  std::optional<testing::LoopbackServer> server_;
};

// Two requests at once, made certain: a row held locked while they are sent,
// released once both wait for it, so they meet the lock one after another.
class AuthRowsHeld {
 public:
  // `lock` ends in "for update" and binds $1 to `arg`.
  AuthRowsHeld(std::string_view lock, const std::string& arg) {
    auto lease = database().admin->acquire();
    EXPECT_TRUE(lease.has_value());
    lease_.emplace(std::move(*lease));
    EXPECT_TRUE((*lease_)->exec_script("begin"));
    EXPECT_TRUE((*lease_)->query(lock, arg));
  }
  // The answers of `send` run `count` times at once, by status.
  template <class Send>
  std::vector<Answer> at_once(int count, Send send) {
    std::vector<std::future<Answer>> running;
    for (int n = 0; n < count; ++n) running.push_back(std::async(std::launch::async, send));
    EXPECT_TRUE(waiting(count));
    EXPECT_TRUE((*lease_)->exec_script("commit"));
    std::vector<Answer> out;
    for (auto& r : running) out.push_back(r.get());
    std::ranges::sort(out, {}, &Answer::status);
    return out;
  }

 private:
  static bool waiting(int count) {
    return testing::eventually(
        [&] { return value("select count(*) from pg_catalog.pg_locks where not granted") == std::to_string(count); });
  }
  std::optional<server::db::Lease> lease_;
};

// The session reply of a successful sign-in, parsed.
struct Session {
  api::json::Value reply;
  std::string access_token;
  std::string refresh_token;
  std::string session_id;
};

inline Session session_of(const Answer& answer) {
  EXPECT_EQ(answer.status, 200) << answer.body;
  auto reply = api::json::parse(answer.body);
  EXPECT_TRUE(reply.has_value()) << answer.body;
  Session session{reply.value_or(api::json::Value{}), {}, {}, {}};
  session.access_token = text_at(session.reply, "access_token");
  session.refresh_token = text_at(session.reply, "refresh_token");
  session.session_id = text_at(claims_of(session.access_token), "session_id");
  return session;
}

// The e-mail service's API, as a fake that takes every mail.
inline std::unique_ptr<testing::HttpFake> mail_api() {
  return std::make_unique<testing::HttpFake>("POST", "/v3/smtp/email", 201, R"({"messageId":"<1@fake>"})");
}

// A mail the fake API was sent, with the six digits and the link it carries
// (empty when it has none).
struct SentMail {
  std::string to;
  std::string subject;
  std::string html;
  std::string code;
  std::string link;
  std::string link_target;  // the link without the public address: what a browser asks this server for
};

inline SentMail sent_mail(const testing::HttpFake& api, std::size_t index) {
  EXPECT_TRUE(api.wait_for(index + 1)) << "mail " << index << " never came";
  auto requests = api.requests();
  if (requests.size() <= index) return {};
  auto body = api::json::parse(requests[index].body);
  EXPECT_TRUE(body.has_value()) << requests[index].body;
  api::json::Value mail = body.value_or(api::json::Value{});
  SentMail sent;
  const auto* to = at(mail, "to").get_if<api::json::Array>();
  sent.to = to && !to->empty() ? text_at((*to)[0], "email") : "";
  sent.subject = text_at(mail, "subject");
  sent.html = text_at(mail, "htmlContent");
  std::smatch found;
  if (std::regex_search(sent.html, found, std::regex(R"re(monospace">([0-9]{6})</p>)re"))) sent.code = found[1];
  if (std::regex_search(sent.html, found, std::regex(R"re(href="([^"]*)")re"))) sent.link = found[1];
  if (sent.link.starts_with(kPublicUrl)) sent.link_target = sent.link.substr(kPublicUrl.size());
  return sent;
}

}  // namespace zizo::server::auth::test_support
