// What a PC's token may do to accounts at the cloud, on the real programs: it
// makes no member and acts only for its clinic's members, and a change whose
// answer it did not hear is told as it stands.

#include "one_station.hpp"
#include "zizo/server/tokens.hpp"

#include <gmock/gmock.h>

namespace zizo::workstation::sync_test {
namespace {

using ::testing::HasSubstr;

class AccountSeam : public OneStation {
 protected:
  int status_of(const std::expected<http::Response, std::string>& answer) { return answer ? answer->status : 0; }
  std::string body_of(const std::expected<http::Response, std::string>& answer) {
    return answer ? answer->body : answer.error();
  }
  int cloud_sign_in(std::string_view email, std::string_view password) {
    return cloud_->send(json_request("/auth/v1/token?grant_type=password", sign_in_body(email, password), {})).status;
  }
  // The access token of a sign-in at W1, or "" (the failure is reported).
  std::string pc_token(std::string_view email, std::string_view password) {
    auto signed_in = w1_pc_.call("POST", "/auth/v1/token?grant_type=password", sign_in_body(email, password));
    EXPECT_EQ(status_of(signed_in), 200) << body_of(signed_in);
    return status_of(signed_in) == 200 ? text_member(signed_in->body, "access_token") : std::string();
  }
  // What an attacker holding W1's token sends to the cloud. It names no
  // machine: the machine tells a PC's copies apart, and guards nothing a
  // token holder could not name.
  cloud::CloudClient with_pc_token() {
    auto attacker = client(cloud_url(), w1_pc_.secret("cloud_token"));
    attacker.machine.clear();
    return attacker;
  }
  static std::string desk_command(std::string_view members) {
    return fmt::format(R"({{"command":"people","people":{{{}}}}})", members);
  }
};

// A stranger's account, signed up at the cloud and no clinic's member, stays
// theirs: the PC's token cannot make it a member, by its own push or by the
// PC's sync (which sets the row aside with the reason), so the relay cannot
// set its password. An invitation accepted at the PC still makes a member,
// whose profile the PC then writes at the cloud.
TEST_F(AccountSeam, APcMakesNoMemberAndChangesOnlyItsMembers) {
  serving();
  if (HasFatalFailure()) return;
  const std::string stranger_email = "stranger@elsewhere.ng";
  auto signed_up = cloud_->send(json_request(
      "/auth/v1/signup", fmt::format(R"({{"email":"{}","password":"strangers-own"}})", stranger_email), {}));
  ASSERT_EQ(signed_up.status, 200) << signed_up.body;
  auto stranger = cloud_value("select id::text from auth.users where email = $1", stranger_email);
  auto stranger_hash =
      cloud_value("select encrypted_password from auth.users where id = $1::uuid", sdb::uuid(stranger));
  auto profiles_of = [&](const std::string& id) {
    return cloud_value("select count(*) from public.profiles where id = $1::uuid", sdb::uuid(id));
  };

  auto attacker = with_pc_token();
  api::json::Value taken = api::json::Object{{"id", stranger},
                                             {"organization_id", organization_},
                                             {"role", "reception"},
                                             {"full_name", "Taken Over"},
                                             {"email", stranger_email}};
  api::sync::Change made_member{"public.profiles", api::json::Object{{"id", stranger}}, taken};
  auto pushed = cloud::push(attacker, std::span<const api::sync::Change>(&made_member, 1));
  ASSERT_FALSE(pushed) << "applied " << pushed->applied;
  EXPECT_EQ(pushed.error().status, 422);
  EXPECT_THAT(pushed.error().message, HasSubstr("not a member of this clinic"));
  EXPECT_EQ(profiles_of(stranger), "0");

  api::sync::account::Update takeover{.user_id = stranger,
                                      .password_hash = server::tokens::bcrypt_hash("attackers-own", 10).value(),
                                      .previous_hash = stranger_hash};
  auto relayed = cloud::account(attacker, takeover);
  ASSERT_FALSE(relayed) << relayed->user_id;
  EXPECT_EQ(relayed.error().status, 422);
  EXPECT_EQ(relayed.error().message, "That account is not one of this clinic's.");
  EXPECT_EQ(cloud_sign_in(stranger_email, "strangers-own"), 200);
  EXPECT_EQ(cloud_sign_in(stranger_email, "attackers-own"), 400);

  // The same profile written into the PC's database, as a road past its desk would.
  EXPECT_EQ(pc_value("insert into auth.users (id, email) values ($1, $2) returning 'made'", sdb::uuid(stranger),
                     stranger_email),
            "made");
  EXPECT_EQ(pc_value("insert into public.profiles (id, organization_id, role, full_name) values ($1, $2, "
                     "'reception', 'Taken Over') returning 'made'",
                     sdb::uuid(stranger), clinic()),
            "made");
  auto parked = [&](std::string_view what) {
    return pc_value(
        fmt::format("select coalesce(string_agg(distinct {}, '; '), 'none') from public.zizo_sync_parked"
                    " where table_name = 'public.profiles'",
                    what));
  };
  EXPECT_TRUE(zizo::testing::eventually([&] { return parked("message") != "none"; })) << w1_pc_.output();
  EXPECT_THAT(parked("message"), HasSubstr("not a member of this clinic"));
  EXPECT_EQ(profiles_of(stranger), "0");

  // Joined through the PC, the member's profile comes from the cloud, and the
  // PC's own edit of it goes up.
  auto admin = cloud_->send(json_request("/auth/v1/token?grant_type=password", sign_in_body(email_, password_), {}));
  ASSERT_EQ(admin.status, 200) << admin.body;
  const std::string member_email = "joins@two.ng";
  auto invited = cloud_->send(
      json_request("/api/v1/command",
                   desk_command(fmt::format(R"("people_command":"invite_staff","email":"{}","role":"lab","origin":"")",
                                            member_email)),
                   "Bearer " + text_member(admin.body, "access_token")));
  ASSERT_EQ(invited.status, 200) << invited.body;
  auto invitation = cloud_value("select token from public.invitations where email = $1", member_email);
  auto joined = w1_pc_.call("POST", "/auth/v1/invite/accept",
                            fmt::format(R"({{"token":"{}","password":"joiners-own","first_name":"Lab",)"
                                        R"("surname":"Member"}})",
                                        invitation));
  ASSERT_EQ(status_of(joined), 200) << body_of(joined);
  auto member = cloud_value("select id::text from auth.users where email = $1", member_email);
  EXPECT_EQ(cloud_value("select organization_id::text from public.profiles where id = $1::uuid", sdb::uuid(member)),
            organization_);
  EXPECT_EQ(pc_value("update public.profiles set full_name = 'Lab Member Renamed' where id = $1 returning 'done'",
                     sdb::uuid(member)),
            "done");
  EXPECT_TRUE(zizo::testing::eventually([&] {
    return cloud_value("select full_name from public.profiles where id = $1::uuid", sdb::uuid(member)) ==
           "Lab Member Renamed";
  })) << w1_pc_.output();
  EXPECT_EQ(parked("key ->> 'id'"), stranger) << "only the stranger's profile is set aside";
}

// The cloud made the change and its answer was lost on the way back: the PC
// sends it again, which the cloud finds done; when no answer comes back at
// all, the PC says the password may have changed, as it did, and the same
// change asked again before the PC's next pull is told that it was.
TEST_F(AccountSeam, AChangeWhoseAnswerIsLostIsToldAsItStands) {
  serving();
  if (HasFatalFailure()) return;
  struct Case {
    bool desk;  // the desk's own change, else PUT /auth/v1/user
    int lost;   // answers of the cloud that do not come back
    int status;
    std::string said;
    int again = 0;  // the status of the same change asked again before the PC pulls; 0: not asked
  };
  const std::string maybe =
      "This PC did not hear back from the Ostrel cloud, so the password may have been changed. Sign in with the new "
      "password, or try again.";
  const std::string meanwhile =
      "The password was changed meanwhile, perhaps by an earlier try this PC did not hear back about. Sign in with the "
      "new password.";
  const Case cases[] = {
      {false, 1, 200, ""},
      {true, 1, 200, ""},
      {true, 2, 422, maybe, 422},
      {false, 2, 503, maybe, 409},
  };
  std::string current = password_;
  int n = 0;
  for (const auto& c : cases) {
    auto fresh = fmt::format("changed-{}", ++n);
    auto token = pc_token(email_, current);
    // The PC waits for the cloud's answer to its pull, so it learns nothing
    // of the change until it was asked again.
    if (c.again) {
      to_cloud_1_->arm("/sync/v1/pull", ReplyProxy::Action::Hold);
      ASSERT_TRUE(to_cloud_1_->wait_held()) << w1_pc_.output();
    }
    auto before = to_cloud_1_->count("/sync/v1/account");
    to_cloud_1_->arm("/sync/v1/account", ReplyProxy::Action::Drop, c.lost);
    auto ask = [&] {
      return c.desk ? w1_pc_.call("POST", "/api/v1/command",
                                  desk_command(fmt::format(R"("people_command":"change_password",)"
                                                           R"("current":"{}","new":"{}")",
                                                           current, fresh)),
                                  token)
                    : w1_pc_.call("PUT", "/auth/v1/user", fmt::format(R"({{"password":"{}"}})", fresh), token);
    };
    auto said = [&](const std::expected<http::Response, std::string>& answer) {
      return c.desk ? text_member(body_of(answer), "detail") : text_member(body_of(answer), "msg");
    };
    auto answer = ask();
    EXPECT_EQ(status_of(answer), c.status) << n << " " << body_of(answer);
    if (!c.said.empty()) {
      EXPECT_EQ(said(answer), c.said) << n;
    }
    EXPECT_EQ(to_cloud_1_->count("/sync/v1/account") - before, 2u) << n << ": sent once more";
    if (c.again) {
      auto again = ask();
      to_cloud_1_->release();
      EXPECT_EQ(status_of(again), c.again) << n << " " << body_of(again);
      EXPECT_EQ(said(again), meanwhile) << n;
    }
    EXPECT_EQ(cloud_sign_in(email_, fresh), 200) << n << ": the cloud made the change";
    current = fresh;
    // The PC has the cloud's account once it answers, or after its next pull.
    EXPECT_TRUE(zizo::testing::eventually([&] {
      return pc_value("select encrypted_password from auth.users where lower(email) = lower($1)", email_) ==
             cloud_value("select encrypted_password from auth.users where lower(email) = lower($1)", email_);
    })) << n;
  }
  EXPECT_FALSE(pc_token(email_, current).empty());
}

}  // namespace
}  // namespace zizo::workstation::sync_test
