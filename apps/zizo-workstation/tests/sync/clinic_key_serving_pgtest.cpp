// The clinic's shared network certificate on the real programs: a second PC
// that takes the clinic's key serves with it at once, its user trusts only
// the clinic's authority, and it keeps serving with the key through a
// takeover and a restart.

#include "stations.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/registration.hpp"

namespace zizo::workstation::sync_test {
namespace {

using namespace std::chrono_literals;

// The certificates the user's NSS database holds as the clinic authority.
std::vector<std::string> trusted_authorities(const fs::path& home) {
  auto listed = platform::run({.argv = {"certutil", "-L", "-d", "sql:" + (home / ".pki" / "nssdb").string(), "-n",
                                        "Ostrel clinic authority", "-a"},
                               .separate_errors = true});
  std::vector<std::string> found;
  if (!listed || !listed->ok()) return found;
  std::erase(listed->output, '\r');
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----\n";
  for (std::size_t from = 0, end; (end = listed->output.find(kEnd, from)) != std::string::npos;
       from = end + kEnd.size())
    found.push_back(listed->output.substr(from, end + kEnd.size() - from));
  return found;
}

bool only_trusts(const fs::path& home, const std::string& authority) {
  auto trusted = trusted_authorities(home);
  return trusted.size() == 1 && same_authority(trusted.front(), authority);
}

// W2's first round is held at its lease request, so W2 still serves when it
// has taken W1's key: its listeners must have moved to the clinic's key.
TEST_F(TwoServes, APcTakingTheClinicsKeyServesWithItAtOnceAndItsUserTrustsOnlyTheClinicsAuthority) {
  first_pc_serving();
  if (HasFatalFailure()) return;

  // W2's own authority, trusted for its user as the setup does.
  zizo::testing::TempDir kept("zizo-own-authority");
  auto own_authority = kept.path() / "ca.crt";
  ASSERT_TRUE(platform::replace_file(own_authority, w2_pc_.file("tls/ca.crt")));
  {
    zizo::testing::ScopedEnv home("HOME", w2_pc_.home().string());
    main::trust_clinic_ca(w2_pc_.data());
  }
  ASSERT_TRUE(only_trusts(w2_pc_.home(), w2_pc_.file("tls/ca.crt")));
  ASSERT_TRUE(w2_pc_.get_trusting(own_authority, "/health"));

  to_cloud_2_->arm("/sync/v1/lease", ReplyProxy::Action::Hold);
  ASSERT_TRUE(w2_pc_.set_up(email_, password_));
  ASSERT_TRUE(to_cloud_2_->wait_held()) << w2_pc_.output();
  auto clinic_authority = w1_pc_.data() / "tls" / "ca.crt";
  ASSERT_TRUE(zizo::testing::eventually([&] { return w2_pc_.get_trusting(clinic_authority, "/health").has_value(); }))
      << w2_pc_.output();

  auto status = w2_pc_.get_trusting(clinic_authority, "/workstation/status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->status, 200) << status->body;
  EXPECT_FALSE(w2_pc_.get_trusting(own_authority, "/health")) << "W2 still presents its own authority";
  EXPECT_EQ(w2_pc_.count("workstation on https port"), 2) << "the same process listens again\n" << w2_pc_.output();
  EXPECT_EQ(w2_pc_.secret("tls_ca_key"), w1_pc_.secret("tls_ca_key"));
  EXPECT_TRUE(same_authority(w2_pc_.file("tls/ca.crt"), w1_pc_.file("tls/ca.crt")));
  auto trusted = trusted_authorities(w2_pc_.home());
  ASSERT_EQ(trusted.size(), 1u) << "the user's earlier entry gives way";
  EXPECT_TRUE(same_authority(trusted.front(), w1_pc_.file("tls/ca.crt")));

  to_cloud_2_->release();
  EXPECT_TRUE(zizo::testing::eventually([&] { return w2_pc_.file("role.txt") == "standby"; })) << w2_pc_.output();
}

// W2 took W1's key while standing by; with W1 and the cloud gone it serves
// the desks with that key, and again after a restart with no cloud.
TEST_F(TwoServes, APcThatTookTheClinicsKeyServesTheDesksWithItAfterATakeoverAndARestart) {
  two_pcs();
  auto clinic_authority = w1_pc_.data() / "tls" / "ca.crt";
  auto unreachable = to_cloud_2_->url();
  to_cloud_1_.reset();
  to_cloud_2_.reset();
  w1_pc_.stop();
  ASSERT_TRUE(zizo::testing::eventually([&] { return w2_pc_.file("role.txt") == "serving"; })) << w2_pc_.output();

  auto desk_status = [&] { return w2_pc_.get_trusting(clinic_authority, "/workstation/status"); };
  // A PC standing by answers its status too (503) until it serves the desks.
  auto serves_the_desks = [&] {
    auto status = desk_status();
    return status && status->status == 200 && status->body.find(R"("role":"serving")") != std::string::npos;
  };
  ASSERT_TRUE(zizo::testing::eventually(serves_the_desks)) << w2_pc_.output();

  auto authority_before = w2_pc_.file("tls/ca.crt");
  auto key_before = w2_pc_.secret("tls_ca_key");
  w2_pc_.stop();
  fs::remove(w2_pc_.data() / "start-status.json");
  w2_pc_.start(unreachable, "-again");
  ASSERT_TRUE(w2_pc_.ready()) << w2_pc_.output();

  EXPECT_TRUE(zizo::testing::eventually([&] {
    auto status = desk_status();
    return status && status->status == 200;
  })) << w2_pc_.output();
  EXPECT_EQ(w2_pc_.secret("tls_ca_key"), key_before);
  EXPECT_EQ(key_before, w1_pc_.secret("tls_ca_key"));
  EXPECT_TRUE(same_authority(w2_pc_.file("tls/ca.crt"), authority_before));
}

}  // namespace
}  // namespace zizo::workstation::sync_test
