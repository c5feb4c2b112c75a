#pragma once
// Real serve processes of one clinic set up through the real cloud, as a
// clinic's PCs: each syncs in its own loop, the first serves the desks and the
// others stand by with the clinic's network certificate.

#include "../serve/serve_program.hpp"
#include "reply_proxy.hpp"
#include "sync_client.hpp"
#include "zizo/api/percent.hpp"
#include "zizo/cluster/start.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/serve_process.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/startup.hpp"

#include <csignal>

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace zizo::workstation::sync_test {

namespace fs = std::filesystem;
namespace http = server::http;
using namespace std::chrono_literals;
using serve_program_test::form_post;
using serve_program_test::https_send;
using serve_program_test::page_request;

// One PC: its data folder, keychain and ports, and its serve process, whose
// sync loop runs fifteen times faster than a real one.
class Station {
 public:
  explicit Station(std::string name) : name_(std::move(name)) {}

  // What an installed PC has beyond the tests' defaults: the program's own
  // copy in its install folder, and settings of its own (its time zone, where
  // its programs are installed, the LAN's real broadcast). Read at the next
  // start, after the tests' own.
  fs::path program = ZIZO_WORKSTATION_BIN;
  std::vector<std::pair<std::string, std::string>> settings;

  // A later run keeps the output of the runs before it apart.
  void start(const std::string& cloud_url, std::string_view run = "") {
    serve_ = std::make_unique<zizo::testing::ServeProcess>(zizo::testing::ServeOptions{
        .program = program,
        .cwd = temp_.path(),
        .name = name_ + std::string(run),
        .env = with_settings({{"HOME", home().string()},
                              {"OSTREL_WORKSTATION_DATA", data().string()},
                              {"OSTREL_WORKSTATION_SECRETS", (temp_.path() / "secrets.json").string()},
                              {"OSTREL_DB_PORT", std::to_string(db_port_)},
                              {"OSTREL_PORT", std::to_string(http_port_)},
                              {"OSTREL_TLS_PORT", std::to_string(tls_port_)},
                              {"OSTREL_NO_INSTALL", "1"},
                              {"OSTREL_CLOUD_URL", cloud_url},
                              {"OSTREL_TIME_SCALE", "15"},
                              {"NO_COLOR", "1"}}),
        .database_dir = data() / "postgres" / "data",
    });
  }
  bool ready() {
    return zizo::testing::eventually(
        [&] {
          auto status = startup::read_start_status(data());
          return status && status->stage == "ready";
        },
        300s);
  }
  // Pairs the PC through its setup page with the clinic administrator's
  // account; keeps the desk cookie it gets.
  bool set_up(const std::string& email, const std::string& password) {
    auto connected = send(form_post(
        "/workstation/setup", fmt::format("name={}&email={}&password={}", name_, percent(email), percent(password))));
    auto cookie = zizo::testing::header(connected, "set-cookie");
    if (connected.status != 200 || cookie.empty()) {
      ADD_FAILURE() << connected.status << " " << connected.body;
      return false;
    }
    cookie_ = "ostrel_desk=" + serve_program_test::key_of(cookie);
    return true;
  }
  http::Response get(std::string target, std::string accept = "application/json") {
    return send(page_request("GET", std::move(target), std::move(accept), cookie_));
  }
  // A form of the PC's own pages, posted from its set-up desk.
  http::Response post_form(std::string target, std::string body) {
    auto request = form_post(std::move(target), std::move(body));
    request.headers.set("cookie", cookie_);
    return send(std::move(request));
  }
  // The set-up desk's cookie, which another PC of the clinic knows once it
  // has pulled the desk.
  const std::string& desk_cookie() const { return cookie_; }
  // A copy of another PC's data folder holds that PC's desks: its pages are
  // opened from the desk the other was set up from.
  void use_desk_of(const Station& other) { cookie_ = other.cookie_; }
  // A desk's JSON call, as the desk with `cookie` (this PC's own set-up desk
  // when none) and a signed-in person's `bearer`; the failed handshake's text
  // while the PC does not answer.
  std::expected<http::Response, std::string> call(std::string_view method, std::string target, std::string body,
                                                  const std::string& bearer = {},
                                                  const std::optional<std::string>& cookie = std::nullopt) {
    auto request = zizo::testing::make(method, std::move(target), std::move(body));
    request.headers.set("content-type", "application/json");
    request.headers.set("accept", "application/json");
    request.headers.set("cookie", cookie.value_or(cookie_));
    if (!bearer.empty()) request.headers.set("authorization", "Bearer " + bearer);
    auto answer = https_send(tls_port_, std::move(request), data() / "tls" / "ca.crt");
    if (!answer) return std::unexpected(answer.error());
    // A listener that stops as the PC starts its listeners again (its role
    // changed) answers a moment with the stop's 503: the PC's own answer is
    // still to come, as when its port is closed.
    if (answer->response.status == 503 && answer->response.body == "Stopping.")
      return std::unexpected("the PC's listener is stopping");
    return answer->response;
  }
  std::string file(std::string_view name) const { return platform::read_file(data() / name).value_or("<missing>"); }
  std::string output() const { return serve_ ? serve_->output() + serve_->errors() : std::string(); }
  int count(std::string_view line) const {
    auto all = output();
    int n = 0;
    for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }
  fs::path data() const { return temp_.path() / "data"; }
  // The PC user's home, so that the user's NSS database is the test's own.
  fs::path home() const { return temp_.path(); }
  // A secret of the PC's keychain, or "<missing>".
  std::string secret(const std::string& name) const {
    auto secrets = keychain::read_secrets_file(temp_.path() / "secrets.json");
    return secrets && secrets->contains(name) ? secrets->at(name) : "<missing>";
  }
  // A request of this PC's desk that trusts only the authority in `ca_file`;
  // the refused handshake when the PC's certificate is not of that authority.
  std::expected<http::Response, std::string> get_trusting(const fs::path& ca_file, std::string target) {
    auto answer = https_send(tls_port_, page_request("GET", std::move(target), "application/json", cookie_), ca_file);
    if (!answer) return std::unexpected(answer.error());
    return answer->response;
  }
  void stop() { serve_.reset(); }
  // As when the PC loses power: the process ends at once, its database with it.
  // The database's own end is awaited: a restart while it still holds its
  // folder would find the folder locked.
  void kill() {
    auto database = zizo::testing::postmaster_pid(data() / "postgres" / "data");
    serve_->signal(SIGKILL);
    serve_->wait(30s);
    serve_.reset();
    EXPECT_TRUE(zizo::testing::eventually([&] { return database <= 0 || !zizo::testing::process_runs(database); }));
    fs::remove(data() / "start-status.json");
  }
  // The PC's clinic database as its superuser, with the key from its keychain.
  std::shared_ptr<server::db::Pool> database() const {
    auto secrets = keychain::read_secrets_file(temp_.path() / "secrets.json").value();
    return server::db::Pool::open(fmt::format("host=127.0.0.1 port={} user=postgres dbname=zizo password={}", db_port_,
                                              secrets.at("db_key")))
        .value();
  }
  // The port its database server listens on while the PC runs.
  std::uint16_t database_port() const { return db_port_; }
  // The same database as the server's own login, on which its desks'
  // requests run (begin_as then takes the caller's role and claims).
  std::shared_ptr<server::db::Pool> login_database(std::size_t connections) const {
    auto secrets = keychain::read_secrets_file(temp_.path() / "secrets.json").value();
    return server::db::Pool::open(fmt::format("host=127.0.0.1 port={} user=zizo_api dbname=zizo password={}", db_port_,
                                              cluster::api_password(secrets.at("db_key"))),
                                  {.max_connections = connections})
        .value();
  }

 private:
  std::vector<std::pair<std::string, std::string>> with_settings(
      std::vector<std::pair<std::string, std::string>> env) const {
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
  }
  static std::string percent(std::string_view text) { return api::percent_encode(text, "-._~"); }
  http::Response send(http::Request request) {
    auto answer = https_send(tls_port_, std::move(request), data() / "tls" / "ca.crt");
    EXPECT_TRUE(answer) << answer.error();
    return answer ? answer->response : http::Response{};
  }

  std::string name_;
  zizo::testing::TempDir temp_{"zizo-station", 0755};
  std::uint16_t db_port_ = static_cast<std::uint16_t>(zizo::testing::free_port());
  std::uint16_t http_port_ = static_cast<std::uint16_t>(zizo::testing::free_port());
  std::uint16_t tls_port_ = static_cast<std::uint16_t>(zizo::testing::free_port());
  std::unique_ptr<zizo::testing::ServeProcess> serve_;
  std::string cookie_;
};

// What a desk signs in with.
inline std::string sign_in_body(std::string_view email, std::string_view password) {
  return fmt::format(R"({{"email":"{}","password":"{}"}})", email, password);
}

// Two PEM certificates of one authority: the same serial and public key
// (each signing gives another signature).
inline bool same_authority(const std::string& one, const std::string& two) {
  auto read = [](const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> text(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    return std::unique_ptr<X509, decltype(&X509_free)>(PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr),
                                                       &X509_free);
  };
  auto a = read(one);
  auto b = read(two);
  return a && b && ASN1_INTEGER_cmp(X509_get0_serialNumber(a.get()), X509_get0_serialNumber(b.get())) == 0 &&
         EVP_PKEY_eq(X509_get0_pubkey(a.get()), X509_get0_pubkey(b.get())) == 1;
}

class TwoServes : public CloudSuite {
 protected:
  // A clinic of its own at the cloud and its administrator's account.
  void SetUp() override {
    CloudSuite::SetUp();
    static int made = 0;
    ++made;
    email_ = fmt::format("head{}@two.ng", made);
    auto workspace =
        cloud_->send(json_request("/auth/v1/workspace",
                                  fmt::format(R"({{"organization":{{"name":"Two PCs","slug":"two-pcs-{}"}},)"
                                              R"("admin":{{"full_name":"A B","email":"{}","password":"{}"}}}})",
                                              made, email_, password_),
                                  {}));
    ASSERT_EQ(workspace.status, 200) << workspace.body;
    organization_ = cloud_value(
        "select organization_id::text from public.profiles p join auth.users u on u.id = p.id"
        " where u.email = $1",
        email_);
    hand_test_ids(organization_);
  }

  // Both PCs started, each reaching the cloud through a proxy of its own that
  // the test can take away; W1 set up and serving, W2 not yet set up.
  void first_pc_serving() {
    for (auto* proxy : {&to_cloud_1_, &to_cloud_2_}) *proxy = std::make_unique<ReplyProxy>(cloud_->port());
    w1_pc_.start(to_cloud_1_->url());
    w2_pc_.start(to_cloud_2_->url());
    ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
    ASSERT_TRUE(w2_pc_.ready()) << w2_pc_.output();
    ASSERT_TRUE(w1_pc_.set_up(email_, password_));
    ASSERT_TRUE(zizo::testing::eventually([&] { return w1_pc_.file("role.txt") == "serving"; })) << w1_pc_.output();
  }
  // Both PCs set up: W1 serves, W2 stands by.
  void two_pcs() {
    first_pc_serving();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(w2_pc_.set_up(email_, password_));
    ASSERT_TRUE(zizo::testing::eventually([&] { return w2_pc_.file("role.txt") == "standby"; })) << w2_pc_.output();
  }
  // The PCs of these tests share this machine's address on the network, which
  // the serving PC reports to the cloud for the standby PC to try: where the
  // machine has none, a standby PC could only find the serving one by
  // discovery on loopback, where any other serve process of the run may answer.
  static bool lan_known() { return serve::lan_address().has_value(); }
  static constexpr std::string_view kNoLan = "this machine has no network address for the PCs to report";
  // Waits until the PC has logged `rounds` failed rounds that did not reach the cloud.
  static bool failed_rounds(Station& pc, int rounds) {
    return zizo::testing::eventually([&] { return pc.count("sync: cloud unreachable") >= rounds; });
  }
  // W1 gone and neither PC reaching the cloud: W2 takes over the desks and
  // answers them.
  void second_pc_takes_over() {
    to_cloud_1_.reset();
    to_cloud_2_.reset();
    w1_pc_.stop();
    ASSERT_TRUE(zizo::testing::eventually([&] { return w2_pc_.file("role.txt") == "serving"; })) << w2_pc_.output();
    ASSERT_TRUE(zizo::testing::eventually([&] {
      auto health = w2_pc_.call("GET", "/health", "");
      return health && health->status == 200;
    })) << w2_pc_.output();
  }
  std::string lease_holder() {
    return cloud_value("select workstation_id::text from public.zizo_leases where organization_id = $1::uuid",
                       sdb::uuid(organization_));
  }

  std::string email_;
  std::string password_ = "long-enough";
  std::string organization_;
  Station w1_pc_{"W1"};
  Station w2_pc_{"W2"};
  std::unique_ptr<ReplyProxy> to_cloud_1_;
  std::unique_ptr<ReplyProxy> to_cloud_2_;
};

}  // namespace zizo::workstation::sync_test
