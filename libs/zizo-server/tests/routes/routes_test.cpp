#include "zizo/server/routes.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zizo::server::http {
namespace {

// Answers with the route's name and its parameters, so a test sees which route ran.
Handler named(std::string name) {
  return [name](Request& r) {
    std::string body = name;
    for (const auto& [k, v] : r.params) body += " " + k + "=" + v;
    return text_response(200, body, "text/plain");
  };
}

// The shared state of a server at `public_url`, with a web folder when given one.
std::shared_ptr<const AppState> state_at(std::string public_url, std::optional<std::filesystem::path> web_dir = {}) {
  auto state = std::make_shared<AppState>();
  state->config.public_url = std::move(public_url);
  state->config.web_dir = std::move(web_dir);
  return state;
}

// A family of routes nested under a prefix of its own (the real /auth/v1 is
// server::router's).
Router sample_routes() {
  Router family;
  family.route("/token", {"POST"}, named("token"));
  family.route("/health", {"GET"}, named("family health"));
  family.route("/otp", {"POST"}, named("otp"));
  family.route("/magiclink", {"POST"}, named("otp"));
  family.route("/admin/users/{id}", {"GET", "PUT", "DELETE"}, named("admin user"));

  testing::ScopedEnv portal("PORTAL_ORIGIN", "http://portal.example");
  Router routes = server::router(state_at("https://clinic.local:8443/"));
  Router rest;
  rest.route("/updates/v1/workstation/{arch}/{version}", {"GET"}, named("release"));
  rest.nest("/family/v1", std::move(family));
  rest.body_limit(kBodyLimit).cors(CorsPolicy::for_addresses({"https://clinic.local:8443/"}));
  routes.merge(std::move(rest));
  return routes;
}

Request request(std::string method, std::string target, std::initializer_list<Headers::Field> fields = {}) {
  Request r{std::move(method), std::move(target), {}, {}, {}};
  for (const auto& f : fields) r.headers.add(f.name, f.value);
  return r;
}

TEST(Router, MostSpecificPathWinsAndParametersAreDecoded) {
  const Router routes = sample_routes();
  struct Case {
    std::string method, target;
    std::uint16_t status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/health", 200, "ok"},
      {"GET", "/health?x=1", 200, "ok"},
      {"GET", "/health/", 404, ""},
      {"GET", "/family/v1/health", 200, "family health"},
      {"POST", "/family/v1/magiclink", 200, "otp"},
      {"POST", "/family/v1/otp", 200, "otp"},
      {"DELETE", "/family/v1/admin/users/u%201", 200, "admin user id=u 1"},
      {"GET", "/auth/v1/health", 200, R"({"name":"zizo-auth"})"},
      {"GET", "/rest/v1/", 404, ""},
      {"POST", "/storage/v1/object/public/sig/a.png", 405, ""},
      {"PUT", "/storage/v1/object/sig/", 404, ""},
      {"GET", "/updates/v1/workstation/x86_64/0.2.0", 200, "release arch=x86_64 version=0.2.0"},
      {"GET", "/api/v1/query", 405, ""},
      {"HEAD", "/family/v1/health", 200, "family health"},
      {"POST", "/api/v1/nothing", 404, ""},
      {"GET", "/", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = routes.handle(request(c.method, c.target));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }
  auto health = routes.handle(request("GET", "/health"));
  EXPECT_EQ(health.headers.get("content-type"), "text/plain; charset=utf-8");

  // The gateway's own routes, found but not run (they need a database).
  struct Found {
    std::string method, target, params;
  };
  const Found gateway[] = {
      {"POST", "/rest/v1/rpc/next_mrn", "name=next_mrn"},
      {"GET", "/rest/v1/rpc", "table=rpc"},
      {"PATCH", "/rest/v1/patients?id=eq.1", "table=patients"},
      {"DELETE", "/rest/v1/patients", "table=patients"},
      {"HEAD", "/rest/v1/patients", "table=patients"},
      {"PUT", "/rest/v1/p%20q", "table=p q"},
      {"GET", "/storage/v1/object/public/sig/a/b%2Fc.png", "bucket=sig path=a/b/c.png"},
      {"PUT", "/storage/v1/object/sig/a/b.png", "bucket=sig path=a/b.png"},
      {"HEAD", "/storage/v1/object/public/sig/a.png", "bucket=sig path=a.png"},
  };
  for (const auto& g : gateway) {
    auto r = request(g.method, g.target);
    auto routed = routes.find(r);
    EXPECT_NE(routed.endpoint, nullptr) << g.method << " " << g.target;
    std::string params;
    for (const auto& [k, v] : r.params) params += (params.empty() ? "" : " ") + k + "=" + v;
    EXPECT_EQ(params, g.params) << g.method << " " << g.target;
  }
}

TEST(Router, HealthSays503OnceTheDatabaseIsLost) {
  auto state = std::make_shared<AppState>();
  const Router routes = server::router(state);
  EXPECT_EQ(routes.handle(request("GET", "/health")).status, 200);
  state->health->database_lost();
  auto lost = routes.handle(request("GET", "/health"));
  EXPECT_EQ(lost.status, 503);
  EXPECT_EQ(lost.body, "database unavailable");
}

TEST(Router, CorsPreflightMirrorsTheAskAndCredentialsFollowTheList) {
  const Router routes = sample_routes();
  auto pre = routes.handle(request("OPTIONS", "/rest/v1/patients",
                                   {{"Origin", "https://clinic.local:8443"},
                                    {"Access-Control-Request-Method", "PATCH"},
                                    {"Access-Control-Request-Headers", "authorization,apikey"}}));
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.headers.get("access-control-allow-origin"), "https://clinic.local:8443");
  EXPECT_EQ(pre.headers.get("access-control-allow-credentials"), "true");
  EXPECT_EQ(pre.headers.get("access-control-allow-methods"), "PATCH");
  EXPECT_EQ(pre.headers.get("access-control-allow-headers"), "authorization,apikey");
  EXPECT_EQ(pre.headers.get("access-control-max-age"), std::nullopt);
  EXPECT_EQ(pre.headers.get("vary"), "origin, access-control-request-method, access-control-request-headers");

  auto stranger = routes.handle(request("OPTIONS", "/api/v1/query", {{"Origin", "https://evil.example"}}));
  EXPECT_EQ(stranger.status, 200);
  EXPECT_EQ(stranger.headers.get("access-control-allow-origin"), "https://evil.example");
  EXPECT_EQ(stranger.headers.get("access-control-allow-credentials"), std::nullopt);

  auto answer = routes.handle(request("GET", "/api/v1/query", {{"Origin", "https://clinic.local:8443"}}));
  EXPECT_EQ(answer.status, 405);
  EXPECT_EQ(answer.headers.get("access-control-expose-headers"), "content-range,x-total-count");
  EXPECT_EQ(answer.headers.get("access-control-allow-credentials"), "true");

  // The router's own routes carry their policy: the portal may send credentials to /health only.
  EXPECT_EQ(routes.handle(request("GET", "/health", {{"Origin", "http://portal.example"}}))
                .headers.get("access-control-allow-credentials"),
            "true");
  EXPECT_EQ(routes.handle(request("GET", "/updates/v1/workstation/x86_64/0.2.0", {{"Origin", "http://portal.example"}}))
                .headers.get("access-control-allow-credentials"),
            std::nullopt);
  EXPECT_EQ(routes.handle(request("OPTIONS", "/nowhere", {{"Origin", "http://portal.example"}})).status, 404);
}

// HEAD goes where GET does, so it is named wherever GET is.
TEST(Router, A405NamesTheMethodsThePathTakes) {
  Router routes = sample_routes();
  Router own;
  own.route("/workstation/status", {"GET"}, named("status"));
  routes.merge(std::move(own));
  struct Case {
    std::string method, target, allow;
  };
  const Case cases[] = {
      {"GET", "/api/v1/query", "POST, OPTIONS"},
      {"POST", "/family/v1/admin/users/u1", "GET, PUT, DELETE, HEAD, OPTIONS"},
      {"DELETE", "/auth/v1/user", "GET, PUT, HEAD, OPTIONS"},
      {"DELETE", "/rest/v1/rpc/f", "POST, GET, HEAD, OPTIONS"},
      {"POST", "/workstation/status", "GET, HEAD"},
      {"OPTIONS", "/workstation/status", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    auto r = routes.handle(request(c.method, c.target));
    EXPECT_EQ(r.status, 405) << c.method << " " << c.target;
    EXPECT_EQ(r.headers.get("allow"), c.allow) << c.method << " " << c.target;
  }
}

TEST(Router, RoutesWithoutTheLayersStayPlain) {
  Router routes = sample_routes();
  Router own;
  own.route("/workstation/status", {"GET"}, named("status"));
  own.fallback(named("files"));
  routes.merge(std::move(own));
  auto status = routes.handle(request("GET", "/workstation/status", {{"Origin", "https://clinic.local:8443"}}));
  EXPECT_EQ(status.body, "status");
  EXPECT_EQ(status.headers.get("access-control-allow-origin"), std::nullopt);
  EXPECT_EQ(routes.handle(request("OPTIONS", "/workstation/status")).status, 405);
  EXPECT_EQ(routes.handle(request("DELETE", "/patients/today")).body, "files");
}

TEST(Router, BodyLimitIsTwentyMebibytes) {
  const Router routes = sample_routes();
  // A desk query padded with spaces: read whole, it is answered (signed out,
  // with no token); a byte more and it is refused unread.
  auto sized = [&](std::size_t n) {
    auto r = request("POST", "/api/v1/query", {{"Content-Length", std::to_string(n)}});
    r.body = R"({"query":"me"})";
    r.body.resize(n, ' ');
    return routes.handle(std::move(r)).status;
  };
  EXPECT_EQ(sized(20'971'520), 401);
  EXPECT_EQ(sized(20'971'521), 413);
  auto unlabelled = request("POST", "/api/v1/query");
  unlabelled.body.assign(21'000'000, 'x');
  EXPECT_EQ(routes.handle(std::move(unlabelled)).status, 413);
}

TEST(Router, CredentialOriginsComeFromAddresses) {
  auto policy = CorsPolicy::for_addresses({"https://Clinic.Local:443/app", "http://localhost:5173/x?y", "not a url"});
  EXPECT_EQ(policy.credential_origins, (std::vector<std::string>{"https://clinic.local", "http://localhost:5173"}));
  EXPECT_TRUE(policy.allows_credentials("https://clinic.local"));
  EXPECT_TRUE(policy.allows_credentials("http://localhost:5173"));
  EXPECT_FALSE(policy.allows_credentials("http://localhost:5174"));
  EXPECT_FALSE(policy.allows_credentials("https://clinic.local.evil.example"));
  EXPECT_FALSE(policy.allows_credentials("null"));
}

class WebFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("zizo-web-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "assets/js");
    std::ofstream(folder / "index.html") << "<!doctype html>";
    std::ofstream(folder / "assets/js/app.js") << "run()";
    std::ofstream(folder / "secret.txt") << "not an asset";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
};

TEST_F(WebFolder, ServesAssetsAndTheInterfaceWithoutCors) {
  const Router routes = server::router(state_at("https://clinic.local", folder));
  struct Case {
    std::string method, target;
    std::uint16_t status;
    std::string body, type, cache;
  };
  const Case cases[] = {
      {"GET", "/assets/js/app.js", 200, "run()", "text/javascript", "public, max-age=31536000, immutable"},
      {"HEAD", "/assets/js/app.js", 200, "run()", "text/javascript", "public, max-age=31536000, immutable"},
      {"GET", "/assets/js/missing.js", 404, "", "", ""},
      {"GET", "/assets/../secret.txt", 404, "", "", ""},
      {"GET", "/assets/js/%2e%2e/%2e%2e/secret.txt", 404, "", "", ""},
      {"POST", "/assets/js/app.js", 405, "", "", ""},
      {"GET", "/patients", 200, "<!doctype html>", "text/html", "no-cache"},
      {"GET", "/patients/42/visits?tab=1", 200, "<!doctype html>", "text/html", "no-cache"},
      {"DELETE", "/patients", 405, "", "", ""},
      {"GET", "/health", 200, "ok", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    auto r = routes.handle(request(c.method, c.target, {{"Origin", "https://clinic.local"}}));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.headers.get("content-type").value_or(""), c.type) << c.target;
    EXPECT_EQ(r.headers.get("cache-control").value_or(""), c.cache) << c.target;
    bool routed = c.target == "/health";
    EXPECT_EQ(r.headers.get("access-control-allow-origin").has_value(), routed) << c.target;
    if (c.status == 405) {
      EXPECT_EQ(r.headers.get("allow"), "GET, HEAD") << c.method << " " << c.target;
    }
  }
  EXPECT_EQ(server::router(std::make_shared<AppState>()).handle(request("GET", "/patients")).status, 404);
}

}  // namespace
}  // namespace zizo::server::http
