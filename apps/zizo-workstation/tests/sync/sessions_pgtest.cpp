// The sessions a PC keeps, which are its own: a password changed at another
// PC of the clinic ends them here once this PC has the new password, on the
// real serve process and the real cloud.

#include "one_station.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::workstation::sync_test {
namespace {

class PcSessions : public OneStation {
 protected:
  // The answer's status and body, or the failed call's text.
  static std::string outcome(const std::expected<http::Response, std::string>& answer) {
    if (!answer) return answer.error();
    return std::to_string(answer->status) + " " + answer->body;
  }
};

// A session opened at W1 and a desk that remembers the administrator there
// outlive the change at another PC only until W1 pulls the new password:
// then the session no longer refreshes, the desk no longer signs them in,
// and the new password does.
TEST_F(PcSessions, APasswordChangedAtAnotherPcEndsThisPcsSessionsOnceItArrives) {
  serving();
  if (HasFatalFailure()) return;
  auto signed_in = w1_pc_.call("POST", "/auth/v1/token?grant_type=password", sign_in_body(email_, password_));
  ASSERT_TRUE(signed_in && signed_in->status == 200) << outcome(signed_in);
  auto refresh = fmt::format(R"({{"refresh_token":"{}"}})", text_member(signed_in->body, "refresh_token"));
  auto remembered = w1_pc_.call("POST", "/auth/v1/station/issue", "{}", text_member(signed_in->body, "access_token"));
  ASSERT_TRUE(remembered && remembered->status == 200) << outcome(remembered);
  auto station = fmt::format(R"({{"station_token":"{}"}})", text_member(remembered->body, "station_token"));
  auto refreshed = w1_pc_.call("POST", "/auth/v1/token?grant_type=refresh_token", refresh);
  ASSERT_TRUE(refreshed && refreshed->status == 200) << outcome(refreshed);

  // The other PC's relay, as it sends the change it checked.
  auto admin = cloud_->send(json_request("/auth/v1/token?grant_type=password", sign_in_body(email_, password_), {}));
  ASSERT_EQ(admin.status, 200) << admin.body;
  auto paired = cloud_->send(
      json_request("/sync/v1/pair", R"({"name":"W2"})", "Bearer " + text_member(admin.body, "access_token")));
  ASSERT_EQ(paired.status, 200) << paired.body;
  auto user_id = cloud_value("select id::text from auth.users where email = $1", email_);
  auto new_hash = server::tokens::bcrypt_hash("changed-at-w2", server::tokens::kBcryptCostLeast).value();
  auto changed = cloud::account(
      client(cloud_url(), text_member(paired.body, "token")),
      api::sync::account::Update{.user_id = user_id,
                                 .password_hash = new_hash,
                                 .previous_hash = cloud_value("select encrypted_password from auth.users where id = "
                                                              "$1::uuid",
                                                              sdb::uuid(user_id))});
  ASSERT_TRUE(changed) << changed.error().text();

  ASSERT_TRUE(zizo::testing::eventually([&] {
    return pc_value("select encrypted_password from auth.users where id = $1", sdb::uuid(user_id)) == new_hash;
  })) << w1_pc_.output();
  auto after = w1_pc_.call("POST", "/auth/v1/token?grant_type=refresh_token", refresh);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->status, 400) << after->body;
  EXPECT_EQ(text_member(after->body, "error_code"), "refresh_token_not_found") << after->body;
  auto resumed = w1_pc_.call("POST", "/auth/v1/station/resume", station);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->status, 401) << resumed->body;
  auto anew = w1_pc_.call("POST", "/auth/v1/token?grant_type=password", sign_in_body(email_, "changed-at-w2"));
  EXPECT_TRUE(anew && anew->status == 200) << outcome(anew);
}

// A change made at this PC, through the cloud, keeps the session it was made
// in and ends the others here: the account's own and the desk's alike.
TEST_F(PcSessions, AChangeMadeHereKeepsItsOwnSessionAndEndsTheOthers) {
  serving();
  if (HasFatalFailure()) return;
  auto session = [&](std::string_view password) {
    auto signed_in = w1_pc_.call("POST", "/auth/v1/token?grant_type=password", sign_in_body(email_, password));
    EXPECT_TRUE(signed_in && signed_in->status == 200) << outcome(signed_in);
    return signed_in ? signed_in->body : std::string();
  };
  auto refreshes = [&](const std::string& signed_in) {
    auto refreshed = w1_pc_.call("POST", "/auth/v1/token?grant_type=refresh_token",
                                 fmt::format(R"({{"refresh_token":"{}"}})", text_member(signed_in, "refresh_token")));
    return refreshed && refreshed->status == 200;
  };
  struct Change {
    std::string_view before;
    std::string_view method;
    std::string_view target;
    std::string body;
  };
  const Change changes[] = {
      {"long-enough", "PUT", "/auth/v1/user", R"({"password":"changed-by-api"})"},
      {"changed-by-api", "POST", "/api/v1/command",
       R"({"command":"people","people":{"people_command":"change_password","current":"changed-by-api",)"
       R"("new":"changed-at-desk"}})"},
  };
  auto own = session(password_);
  for (const auto& c : changes) {
    auto other = session(c.before);
    auto made = w1_pc_.call(c.method, std::string(c.target), c.body, text_member(own, "access_token"));
    ASSERT_TRUE(made && made->status == 200) << c.target << ": " << outcome(made);
    EXPECT_TRUE(refreshes(own)) << c.target;
    EXPECT_FALSE(refreshes(other)) << c.target;
  }
}

}  // namespace
}  // namespace zizo::workstation::sync_test
