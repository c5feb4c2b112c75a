#pragma once
// The control centre on the real cloud: the first owner added from the command
// line as an operator would, sign-in with an authenticator code computed here
// from the enrolment link, and calls made with the session.

#include "cloud_fixture.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <ctime>
#include <regex>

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

inline std::int64_t step_now() { return static_cast<std::int64_t>(std::time(nullptr)) / 30; }

// "123 456": the form an operator may type it in.
inline std::string spaced(const std::string& code) { return code.substr(0, 3) + " " + code.substr(3); }

class Control : public SharedDatabase {
 protected:
  void SetUp() override {
    SharedDatabase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(add_owner("  OPS@Example.com ", "Ops Owner", kOwnerPassword), 0);
    cloud_ = copy("control");
    ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();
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
    Step step{member(answer.body, "token"), {}};
    if (const auto* enrol = value.find("enrol")->get_if<std::string>()) {
      std::smatch found;
      static const std::regex kSecret("secret=([A-Z2-7]{32})&");
      if (std::regex_search(*enrol, found, kSecret)) step.secret = found[1];
    }
    return step;
  }

  // A confirmed session of an operator who has not enrolled yet.
  std::string session(std::string_view password = kOwnerPassword, std::string_view email = "  OPS@Example.com ") {
    auto step = sign_in(password, email);
    auto me = call(R"({"call":"confirm","code":")" + totp(step.secret, step_now()) + R"("})", step.token);
    EXPECT_EQ(me.status, 200) << me.body;
    return step.token;
  }

  std::unique_ptr<testing::CloudProcess> cloud_;
};

}  // namespace zizo::cloud::test
