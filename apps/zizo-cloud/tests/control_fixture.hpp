#pragma once
// The control centre on the real cloud: the first owner added from the command
// line, operators signed in with authenticator codes computed here from their
// enrolment links, and the calls they make.

#include "cloud_fixture.hpp"
#include "zizo/testing/http_fake.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/wait.h>
#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::cloud::test {

inline constexpr std::string_view kOwnerPassword = "correct horse battery";

// RFC 6238 from the secret of an enrolment link, independent of the server's code.
inline std::string totp(const std::string& base32, std::int64_t step) {
  std::string key;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : base32) {
    std::uint32_t v =
        c >= 'A' && c <= 'Z' ? static_cast<std::uint32_t>(c - 'A') : static_cast<std::uint32_t>(c - '2' + 26);
    buffer = (buffer << 5) | v;
    bits += 5;
    if (bits >= 8) {
      key += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  std::array<unsigned char, 8> counter{};
  for (int i = 7; i >= 0; --i, step >>= 8)
    counter[static_cast<std::size_t>(i)] = static_cast<unsigned char>(step & 0xFF);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter.data(), counter.size(), digest, &length);
  int at = digest[length - 1] & 0x0F;
  std::uint32_t number = ((digest[at] & 0x7Fu) << 24) | (digest[at + 1] << 16) | (digest[at + 2] << 8) | digest[at + 3];
  char text[8];
  std::snprintf(text, sizeof text, "%06u", number % 1'000'000u);
  return text;
}

// The body of a call that did what it was asked.
inline const std::string kDone = R"({"reply":"done"})";

// The body of a refusal with the reason an operator reads.
inline std::string refused(std::string_view detail) {
  return R"({"code":"ControlRefused","detail":")" + std::string(detail) + R"("})";
}

inline std::int64_t step_now() { return static_cast<std::int64_t>(std::time(nullptr)) / 30; }

// "123 456": the form an operator may type it in.
inline std::string spaced(const std::string& code) { return code.substr(0, 3) + " " + code.substr(3); }

class Control : public SharedDatabase {
 protected:
  bool starts_migrated() const override { return true; }
  void SetUp() override {
    SharedDatabase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(add_owner("  OPS@Example.com ", "Ops Owner", kOwnerPassword), 0);
    before_start();
    cloud_ = copy("control", env_);
    ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();
  }

  // The secrets file is there (add-owner made it); the cloud is not started yet.
  virtual void before_start() {}

  // The cloud posts mail to `api` with a key of its own.
  void mail_through(const testing::HttpFake& api) {
    const auto path = root() / "secrets.json";
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    auto secrets = text.str();
    ASSERT_EQ(secrets.front(), '{');
    secrets.insert(1, R"("brevo_key":"test-key",)");
    std::ofstream(path, std::ios::trunc) << secrets;
    env_.emplace_back("OSTREL_MAIL_API_URL", api.url(""));
  }

  // A clinic made as a browser makes one, with its first administrator; its id.
  std::string make_clinic(const std::string& slug, const std::string& name = {}, const std::string& admin = {}) {
    auto made = cloud_->send(json_post("/auth/v1/workspace", R"({"organization":{"name":")" +
                                                                 (name.empty() ? slug : name) + R"(","slug":")" + slug +
                                                                 R"("},"admin":{"full_name":"A B","email":")" +
                                                                 (admin.empty() ? "admin@" + slug + ".ng" : admin) +
                                                                 R"(","password":"long-enough"}})"));
    EXPECT_EQ(made.status, 200) << made.body;
    return value("select id from public.organizations where slug = '" + slug + "'");
  }

  // Runs `zizo-cloud add-owner` as an operator would, the password piped in.
  int add_owner(const std::string& email, const std::string& name, std::string_view password) {
    std::string command = "env NO_COLOR=1 OSTREL_CLOUD_DATA='" + (root() / "owner").string() +
                          "' OSTREL_CLOUD_SECRETS='" + (root() / "secrets.json").string() +
                          "' OSTREL_CLOUD_DATABASE_URL='" + testing::cluster().tcp_conninfo(database_) + "' '" +
                          ZIZO_CLOUD_BIN + "' add-owner '" + email + "' '" + name + "'";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return -1;
    std::fwrite(password.data(), 1, password.size(), pipe);
    std::fputc('\n', pipe);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  http::Response call(const std::string& body, const std::string& token = {}) {
    return cloud_->send(json_post("/control/v1", body, token));
  }

  struct Step {
    std::string token;
    std::string secret;  // empty without an enrolment link
  };
  Step sign_in(std::string_view password = kOwnerPassword, std::string_view email = "  OPS@Example.com ") {
    auto answer = call(R"({"call":"sign_in","email":")" + std::string(email) + R"(","password":")" +
                       std::string(password) + R"("})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto value = api::json::parse(answer.body).value();
    Step step{text_member(answer.body, "token"), {}};
    const auto* enrol = value.find("enrol");
    if (const auto* link = enrol ? enrol->get_if<std::string>() : nullptr) {
      std::smatch found;
      static const std::regex kSecret("secret=([A-Z2-7]{32})&");
      if (std::regex_search(*link, found, kSecret)) step.secret = found[1];
    }
    return step;
  }

  // A confirmed session of an operator who has not enrolled yet.
  std::string session(std::string_view email = "ops@example.com", std::string_view password = kOwnerPassword) {
    auto step = sign_in(password, email);
    auto confirmed = call(R"({"call":"confirm","code":")" + totp(step.secret, step_now()) + R"("})", step.token);
    EXPECT_EQ(confirmed.status, 200) << confirmed.body;
    return step.token;
  }

  // A new operator added by `owner` and signed in; their session's token.
  std::string member_session(const std::string& owner, const std::string& email, std::string_view role) {
    auto added = call(R"({"call":"add_staff","email":")" + email + R"(","name":")" + email + R"(","role":")" +
                          std::string(role) + R"(","password":"a long first password"})",
                      owner);
    EXPECT_EQ(added.body, R"({"reply":"done"})");
    return session(email, "a long first password");
  }

  // A confirmed session of the owner. The first sign-in enrols the
  // authenticator; later ones use its secret, their code taken as if the
  // previous one were a minute old.
  std::string confirmed() {
    auto step = sign_in();
    if (!step.secret.empty()) secret_ = step.secret;
    run("update zizo_cc_staff set totp_last_step = totp_last_step - 2");
    auto me = call(R"({"call":"confirm","code":")" + totp(secret_, step_now()) + R"("})", step.token);
    EXPECT_EQ(me.status, 200) << me.body;
    return step.token;
  }

  // Sets the session's columns, e.g. "created_at = now() - interval '9 minutes'".
  void set_session(const std::string& token, const std::string& assignments) {
    run("update zizo_cc_sessions set " + assignments + " where token_sha256 = encode(sha256('" + token +
        "'::bytea), 'hex')");
  }

  // The operator was added a day ago, so sessions moved back by hours are not
  // cut off by the sessions_from of the moment they were added.
  void added_a_day_ago() { run("update zizo_cc_staff set sessions_from = now() - interval '1 day'"); }

  int me_status(const std::string& token) { return call(R"({"call":"me"})", token).status; }

  std::unique_ptr<testing::CloudProcess> cloud_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::string secret_;
};

// The control centre with the first owner signed in.
class OwnerControl : public Control {
 protected:
  void SetUp() override {
    Control::SetUp();
    if (HasFatalFailure()) return;
    owner_ = session();
    owner_id_ = value("select id from zizo_cc_staff where email = 'ops@example.com'");
  }

  std::string owner_;  // the owner's session
  std::string owner_id_;
};

}  // namespace zizo::cloud::test
