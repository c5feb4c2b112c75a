// Who may act, and with which password, on every PC of a clinic and on the
// cloud: real serve processes of one clinic and the real cloud. A member
// removed anywhere loses every PC; a password changed at a PC is changed at
// the cloud, which keeps the accounts, and comes down to the other PC.

#include "stations.hpp"

namespace zizo::workstation::sync_test {
namespace {

using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::string body;
};

Reply reply_of(const std::expected<http::Response, std::string>& answer) {
  if (!answer) return {0, answer.error()};
  return {answer->status, answer->body};
}

std::string people_command(std::string_view members) {
  return fmt::format(R"({{"command":"people","people":{{{}}}}})", members);
}

class ClinicAccounts : public TwoServes {
 protected:
  Reply sign_in(Station& pc, std::string_view email, std::string_view password,
                const std::optional<std::string>& desk = std::nullopt) {
    return reply_of(pc.call("POST", "/auth/v1/token?grant_type=password", sign_in_body(email, password), {}, desk));
  }
  // The access token of a sign-in at the PC, or "" (the failure is reported).
  std::string token_at(Station& pc, std::string_view email, std::string_view password,
                       const std::optional<std::string>& desk = std::nullopt) {
    auto signed_in = sign_in(pc, email, password, desk);
    EXPECT_EQ(signed_in.status, 200) << signed_in.body;
    return signed_in.status == 200 ? text_member(signed_in.body, "access_token") : std::string();
  }
  // The clinic's patients as the person with `token` reads them at the PC.
  std::string patients_read(Station& pc, const std::string& token) {
    auto read = reply_of(pc.call("GET", "/rest/v1/patients?select=id&order=id", "", token));
    return read.status == 200 ? read.body : std::to_string(read.status) + " " + read.body;
  }

  server::http::Response cloud_sign_in(std::string_view email, std::string_view password) {
    return cloud_->send(json_request("/auth/v1/token?grant_type=password", sign_in_body(email, password), {}));
  }
  std::string cloud_admin() {
    auto signed_in = cloud_sign_in(email_, password_);
    EXPECT_EQ(signed_in.status, 200) << signed_in.body;
    return text_member(signed_in.body, "access_token");
  }
  // A member the administrator invites at the cloud and who joins there; their id.
  std::string member_joins(const std::string& email) {
    auto invited = cloud_->send(json_request(
        "/api/v1/command",
        people_command(fmt::format(R"("people_command":"invite_staff","email":"{}","role":"lab","origin":"")", email)),
        "Bearer " + cloud_admin()));
    EXPECT_EQ(invited.status, 200) << invited.body;
    auto token = cloud_value("select token from public.invitations where email = $1", email);
    auto joined = cloud_->send(
        json_request("/auth/v1/invite/accept",
                     fmt::format(R"({{"token":"{}","password":"{}","first_name":"Lab","surname":"Member"}})", token,
                                 kMemberPassword),
                     {}));
    EXPECT_EQ(joined.status, 200) << joined.body;
    return cloud_value("select id::text from auth.users where email = $1", email);
  }
  // The clinic of a profile in a database: its id, "none", or "<no row>".
  static std::string clinic_of(sdb::Pool& database, const std::string& user) {
    auto lease = database.acquire();
    if (!lease) return "<error: " + lease.error().message + ">";
    return testing::value_of((*lease)->query(
        "select coalesce(organization_id::text, 'none') from public.profiles where id = $1", sdb::uuid(user)));
  }
  static std::string account_hash(sdb::Pool& database, const std::string& email) {
    auto lease = database.acquire();
    if (!lease) return "<error: " + lease.error().message + ">";
    return testing::value_of(
        (*lease)->query("select encrypted_password from auth.users where lower(email) = lower($1)", email));
  }
  std::string cloud_hash(const std::string& email) {
    return cloud_value("select encrypted_password from auth.users where lower(email) = lower($1)", email);
  }

  static constexpr std::string_view kMemberPassword = "member-pass";
};

// Removed at the cloud, the member reads none of the clinic's patients at
// the serving PC after its next round with the token they hold, and a new
// sign-in there is refused; the standby PC forgets them too, so the PC that
// takes over refuses them as well.
TEST_F(ClinicAccounts, AMemberRemovedOnTheCloudIsRefusedAtEveryPc) {
  two_pcs();
  if (HasFatalFailure()) return;
  auto w1_db = w1_pc_.database();
  auto w2_db = w2_pc_.database();
  const std::string email = "lab1@two.ng";
  auto id = member_joins(email);
  ASSERT_TRUE(zizo::testing::eventually([&] {
    return clinic_of(*w1_db, id) == organization_ && clinic_of(*w2_db, id) == organization_;
  })) << clinic_of(*w1_db, id)
      << " " << clinic_of(*w2_db, id);
  {
    auto lease = w1_db->acquire().value();
    auto written = lease->query(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " net_amount, total_amount, paid_amount, payment_status)"
        " values (61000001, $1, 'R-1', 'Ada', 'Obi', '30', 'F', '08030000000', 0, 0, 0, 'paid')",
        sdb::uuid(organization_));
    ASSERT_TRUE(written) << written.error().message;
  }
  auto token = token_at(w1_pc_, email, kMemberPassword);
  ASSERT_EQ(patients_read(w1_pc_, token), R"([{"id": 61000001}])");

  auto removed = cloud_->send(json_request(
      "/api/v1/command", people_command(fmt::format(R"("people_command":"remove_staff","staff_id":"{}")", id)),
      "Bearer " + cloud_admin()));
  ASSERT_EQ(removed.status, 200) << removed.body;

  EXPECT_TRUE(zizo::testing::eventually([&] { return patients_read(w1_pc_, token) == "[]"; }))
      << patients_read(w1_pc_, token) << w1_pc_.output();
  EXPECT_EQ(sign_in(w1_pc_, email, kMemberPassword).status, 400);
  EXPECT_TRUE(zizo::testing::eventually([&] { return clinic_of(*w2_db, id) == "<no row>"; })) << w2_pc_.output();

  second_pc_takes_over();
  if (HasFatalFailure()) return;
  auto refused = sign_in(w2_pc_, email, kMemberPassword, w1_pc_.desk_cookie());
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(text_member(refused.body, "error_code"), "not_this_clinic") << refused.body;
  EXPECT_EQ(sign_in(w2_pc_, email_, password_, w1_pc_.desk_cookie()).status, 200) << "the others still sign in";
}

// Removed at the serving PC, the member leaves the clinic at the cloud too:
// the cloud takes the row that leaves, nothing is parked, and the standby PC
// forgets the member.
TEST_F(ClinicAccounts, AMemberRemovedAtAPcIsGoneOnTheCloudWithNothingParked) {
  two_pcs();
  if (HasFatalFailure()) return;
  auto w1_db = w1_pc_.database();
  auto w2_db = w2_pc_.database();
  auto id = member_joins("lab2@two.ng");
  ASSERT_TRUE(zizo::testing::eventually(
      [&] { return clinic_of(*w1_db, id) == organization_ && clinic_of(*w2_db, id) == organization_; }));

  auto admin = token_at(w1_pc_, email_, password_);
  auto removed =
      w1_pc_.call("POST", "/api/v1/command",
                  people_command(fmt::format(R"("people_command":"remove_staff","staff_id":"{}")", id)), admin);
  ASSERT_EQ(reply_of(removed).status, 200) << reply_of(removed).body;

  auto on_cloud = [&] {
    return cloud_value("select coalesce(organization_id::text, 'none') from public.profiles where id = $1::uuid", id);
  };
  EXPECT_TRUE(zizo::testing::eventually([&] { return on_cloud() == "none"; })) << on_cloud() << w1_pc_.output();
  EXPECT_TRUE(zizo::testing::eventually([&] { return clinic_of(*w2_db, id) == "<no row>"; })) << w2_pc_.output();
  auto lease = w1_db->acquire().value();
  EXPECT_EQ(testing::value_of(lease->query("select count(*) from public.zizo_sync_parked")), "0")
      << testing::value_of(lease->query("select string_agg(message, '; ') from public.zizo_sync_parked"));
}

// A password changed at the serving PC is the cloud's at once: the new one
// signs in there, the old one and the other sessions there end; the standby
// PC has it after its next round, and so has the PC that takes over, which
// refuses a change while it cannot reach the cloud.
TEST_F(ClinicAccounts, APasswordChangedAtAPcIsThePasswordEverywhere) {
  two_pcs();
  if (HasFatalFailure()) return;
  auto w2_db = w2_pc_.database();
  auto elsewhere = cloud_sign_in(email_, password_);
  ASSERT_EQ(elsewhere.status, 200) << elsewhere.body;
  auto admin = token_at(w1_pc_, email_, password_);

  auto changed = reply_of(w1_pc_.call("PUT", "/auth/v1/user", R"({"password":"first-new"})", admin));
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(cloud_sign_in(email_, "first-new").status, 200);
  EXPECT_EQ(cloud_sign_in(email_, password_).status, 400);
  auto refreshed = cloud_->send(
      json_request("/auth/v1/token?grant_type=refresh_token",
                   fmt::format(R"({{"refresh_token":"{}"}})", text_member(elsewhere.body, "refresh_token")), {}));
  EXPECT_EQ(refreshed.status, 400) << "the session at the cloud ended: " << refreshed.body;

  // The desk's own change, with the session the change above kept.
  auto again = w1_pc_.call("POST", "/api/v1/command",
                           people_command(R"("people_command":"change_password","current":"first-new",)"
                                          R"("new":"second-new")"),
                           admin);
  ASSERT_EQ(reply_of(again).status, 200) << reply_of(again).body;
  EXPECT_EQ(cloud_sign_in(email_, "second-new").status, 200);
  EXPECT_EQ(cloud_sign_in(email_, "first-new").status, 400);
  EXPECT_TRUE(zizo::testing::eventually([&] { return account_hash(*w2_db, email_) == cloud_hash(email_); }))
      << w2_pc_.output();

  second_pc_takes_over();
  if (HasFatalFailure()) return;
  EXPECT_EQ(sign_in(w2_pc_, email_, password_, w1_pc_.desk_cookie()).status, 400);
  auto at_w2 = token_at(w2_pc_, email_, "second-new", w1_pc_.desk_cookie());
  auto offline =
      reply_of(w2_pc_.call("PUT", "/auth/v1/user", R"({"password":"third-new"})", at_w2, w1_pc_.desk_cookie()));
  EXPECT_EQ(offline.status, 503) << offline.body;
  EXPECT_EQ(text_member(offline.body, "msg"),
            "This PC cannot reach the Ostrel cloud, which keeps every account, so nothing was changed. Try again "
            "once the PC is online.");
  auto desk_offline = reply_of(w2_pc_.call("POST", "/api/v1/command",
                                           people_command(R"("people_command":"change_password",)"
                                                          R"("current":"second-new","new":"third-new")"),
                                           at_w2, w1_pc_.desk_cookie()));
  EXPECT_EQ(desk_offline.status, 422);
  EXPECT_EQ(desk_offline.body,
            R"({"code":"Unreachable","detail":"This PC cannot reach the Ostrel cloud, which keeps every account, so )"
            R"(the password was not changed. Try again once the PC is online."})");
  EXPECT_EQ(sign_in(w2_pc_, email_, "second-new", w1_pc_.desk_cookie()).status, 200) << "nothing changed";
}

}  // namespace
}  // namespace zizo::workstation::sync_test
