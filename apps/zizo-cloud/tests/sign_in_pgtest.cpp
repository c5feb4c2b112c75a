// Sign-ins on the real zizo-cloud, which every clinic shares: one account's
// password checks, however slow its stored hash and however many are sent at
// once, leave the threads that check passwords to the other clinics.

#include "sync_fixture.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/eventually.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace zizo::cloud::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

http::Request sign_in(std::string_view email, std::string_view password) {
  return json_post("/auth/v1/token?grant_type=password",
                   fmt::format(R"({{"email":"{}","password":"{}"}})", email, password));
}

class SignIns : public SyncCloud {
 protected:
  // A clinic of its own whose administrator is `email`, with the password "long-enough".
  void clinic_of(std::string_view slug, std::string_view email) {
    auto made = cloud_->send(json_post(
        "/auth/v1/workspace", fmt::format(R"({{"organization":{{"name":"Lab {0}","slug":"{0}"}},)"
                                          R"("admin":{{"full_name":"A B","email":"{1}","password":"long-enough"}}}})",
                                          slug, email)));
    ASSERT_EQ(made.status, 200) << made.body;
  }

  // How long the fixture clinic's administrator takes to sign in.
  Clock::duration admin_sign_in() {
    auto started = Clock::now();
    auto signed_in = cloud_->send(sign_in("admin@sync.ng", "long-enough"));
    auto took = Clock::now() - started;
    EXPECT_EQ(signed_in.status, 200) << signed_in.body;
    return took;
  }
};

// Twelve wrong sign-ins of one account at once, more than the cloud's ten
// threads for blocking work: while they run, the fixture clinic's
// administrator signs in three times, each within a second (or three times
// its sign-in alone, on a machine slower than that), where a check of the
// stored hash at cost 17 takes 128 times as long as one at the cost the cloud
// writes. A cost above the cloud's bound is refused without a check; at the
// bound, only a few of the twelve run theirs and the rest are answered at
// once as too many.
TEST_F(SignIns, OneAccountsSlowChecksLeaveTheOtherClinicsSignInsAlone) {
  auto made = server::tokens::bcrypt_hash("right-password", server::tokens::kBcryptCostMost);
  ASSERT_TRUE(made) << made.error();
  auto alone = admin_sign_in();
  alone = std::min(alone, admin_sign_in());
  const auto bound = std::max<Clock::duration>(1s, 3 * alone);

  struct Case {
    std::string_view slug;
    std::string hash;
    std::size_t checked_at_most;  // answers 400: those that ran their check
  };
  const Case cases[] = {
      {"above-the-bound", "$2b$17$" + made->substr(7), 12},
      {"at-the-bound", *made, 4},
  };
  for (const auto& c : cases) {
    auto email = fmt::format("head@{}.ng", c.slug);
    clinic_of(c.slug, email);
    if (HasFatalFailure()) return;
    run(fmt::format("update auth.users set encrypted_password = '{}' where email = '{}'", c.hash, email));

    constexpr std::size_t kAtOnce = 12;
    std::vector<testing::LoopbackClient> clients;
    for (std::size_t i = 0; i < kAtOnce; ++i) clients.emplace_back(cloud_->port());
    std::vector<int> statuses(kAtOnce);
    std::latch start(kAtOnce + 1);
    std::vector<std::jthread> senders;
    for (std::size_t i = 0; i < kAtOnce; ++i)
      senders.emplace_back([&, i] {
        start.arrive_and_wait();
        statuses[i] = clients[i].send(sign_in(email, "wrong-password")).status;
      });
    start.arrive_and_wait();
    for (int round = 0; round < 3; ++round) {
      auto took = admin_sign_in();
      EXPECT_LT(took, bound) << c.slug << " round " << round << ": "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    senders.clear();

    auto checked = std::count(statuses.begin(), statuses.end(), 400);
    auto refused = std::count(statuses.begin(), statuses.end(), 429);
    EXPECT_EQ(std::size_t(checked + refused), kAtOnce) << c.slug << ": only wrong passwords or too many";
    EXPECT_LE(std::size_t(checked), c.checked_at_most) << c.slug;
  }
}

// A stored hash of a cost above the cloud's own is no password, the right
// one included: the sign-in fails as a wrong password does, and the log says why.
TEST_F(SignIns, AStoredCostAboveTheBoundSignsNobodyIn) {
  auto made = server::tokens::bcrypt_hash("right-password", server::tokens::kBcryptCostMost + 1);
  ASSERT_TRUE(made) << made.error();
  clinic_of("over", "head@over.ng");
  if (HasFatalFailure()) return;
  run(fmt::format("update auth.users set encrypted_password = '{}' where email = 'head@over.ng'", *made));
  auto refused = cloud_->send(sign_in("head@over.ng", "right-password"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(text_member(refused.body, "error_code"), "invalid_credentials") << refused.body;
  EXPECT_TRUE(testing::eventually([&] {
    auto& process = cloud_->process();
    return (process.output() + process.errors()).find("a stored hash of cost 13 is above this server's 12") !=
           std::string::npos;
  }));
}

}  // namespace
}  // namespace zizo::cloud::test
