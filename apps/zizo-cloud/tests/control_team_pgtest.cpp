// The operator team on the real cloud: who may change it, the checks on a new
// member, the last active owner kept, and two owners switching each other off
// at the same moment.

#include "control_fixture.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/testing/eventually.hpp"

#include <future>
#include <set>

namespace zizo::cloud::test {
namespace {

// The whole answer given to a change that would leave the team without an active owner. It is
// compared as text, detail included.
constexpr std::string_view kLastOwner = R"({"code":"ControlLastOwner","detail":null})";

// Adds no state to the owner's fixture, only a way to turn an address into the id that most team
// calls ask for.
class Team : public OwnerControl {
 protected:
  // Matches the address as stored, which is trimmed and in lower case, so it has to be passed in
  // that form.
  std::string id_of(const std::string& email) {
    return value("select id from zizo_cc_staff where email = '" + email + "'");
  }
};

// Sends the forms in order, then checks what the accepted ones stored and audited, and finally
// compares the whole team list.
TEST_F(Team, ChecksANewMember) {
  struct Case {
    std::string form;
    std::string body;
  };
  // The order matters: the second form is refused only because the first has stored the same
  // address in other letter case. " ééééééééé€ " counts as 1 + 9 + 1 + 1 = 12 characters; trimmed
  // it would be ten and refused, and counted in bytes it would be 23. "Admin" fails as a request
  // not understood, so role names must match in case.
  const Case cases[] = {
      {R"("email":"  New.Person@Example.COM ","name":"  New Person ","role":"support","password":"twelve chars")",
       R"({"reply":"done"})"},
      {R"("email":"new.person@EXAMPLE.com","name":"Again","role":"admin","password":"twelve chars")",
       refused("Someone with that address is already on the team.")},
      {R"("email":"x@example.com","name":"X","role":"admin","password":"eleven char")",
       refused("The first password needs at least 12 characters.")},
      // Twelve characters, more bytes; the blanks at the ends count.
      {R"("email":"y@example.com","name":"Y","role":"finance","password":" ééééééééé€ ")", R"({"reply":"done"})"},
      {R"("email":"no-at-sign","name":"Z","role":"admin","password":"twelve chars")",
       refused("Give a name and an email address.")},
      {R"("email":"z@example.com","name":"   ","role":"admin","password":"twelve chars")",
       refused("Give a name and an email address.")},
      {R"("email":"z@example.com","name":"Z","role":"Admin","password":"twelve chars")",
       refused("That request was not understood.")},
  };
  for (const auto& c : cases) {
    auto answer = call(R"({"call":"add_staff",)" + c.form + "}", owner_);
    EXPECT_EQ(answer.body, c.body) << c.form;
    // The status follows from the expected body: 200 for done, 422 for each refusal.
    EXPECT_EQ(answer.status, c.body == R"({"reply":"done"})" ? 200 : 422) << c.form;
  }
  EXPECT_EQ(value("select name || '/' || role || '/' || active from zizo_cc_staff where email = "
                  "'new.person@example.com'"),
            "New Person/support/true");
  // Only the two accepted forms were audited. The fixture's own owner is on the team without such
  // an entry.
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'staff.add'"), "2");
  // The password is not in the entry. The order of the members is jsonb's own, shorter keys first,
  // so "email" stands last whatever the order in the form.
  EXPECT_EQ(value("select after::text from zizo_cc_audit where action = 'staff.add' and target = '" +
                  id_of("new.person@example.com") + "'"),
            R"({"name": "New Person", "role": "support", "email": "new.person@example.com"})");

  // The list: active members first, then by name; only the owner enrolled.
  ASSERT_EQ(call(R"({"call":"set_staff_active","id":")" + id_of("y@example.com") + R"(","active":false})", owner_).body,
            R"({"reply":"done"})");
  // Fills in the id and the creation time, which differ from run to run, around the fixed middle
  // part given in `rest`.
  auto row = [&](const std::string& email, const std::string& rest) {
    return R"({"id":")" + id_of(email) + R"(","email":")" + email + R"(",)" + rest + R"(,"created_at":")" +
           value(
               "select to_char(created_at at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI') from zizo_cc_staff "
               "where email = '" +
               email + "'") +
           R"("})";
  };
  auto list = call(R"({"call":"staff"})", owner_);
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(
      list.body,
      R"({"reply":"staff","staff":[)" +
          row("new.person@example.com", R"("name":"New Person","role":"support","active":true,"authenticator":false)") +
          "," + row("ops@example.com", R"("name":"Ops Owner","role":"owner","active":true,"authenticator":true)") +
          "," + row("y@example.com", R"("name":"Y","role":"finance","active":false,"authenticator":false)") + "]}");
}

// Every change is tried by an admin and must be refused, while reading the list is open to the
// admin but not to finance. The owner then names people who do not exist.
TEST_F(Team, OnlyOwnersChangeItAndAdminsMayRead) {
  auto admin = member_session(owner_, "admin@example.com", "admin");
  auto finance = member_session(owner_, "finance@example.com", "finance");
  const std::string not_allowed = R"({"code":"NotAllowed","detail":null})";
  // The bodies are well formed and name a real member, so nothing but the caller's role is left to
  // refuse them.
  for (const std::string& body : std::vector<std::string>{
           R"({"call":"add_staff","email":"q@example.com","name":"Q","role":"owner","password":"twelve chars"})",
           R"({"call":"set_staff_role","id":")" + owner_id_ + R"(","role":"admin"})",
           R"({"call":"set_staff_active","id":")" + owner_id_ + R"(","active":false})",
           R"({"call":"reset_authenticator","id":")" + owner_id_ + R"("})",
           R"({"call":"sign_out_everywhere","id":")" + owner_id_ + R"("})"}) {
    auto answer = call(body, admin);
    EXPECT_EQ(answer.status, 403) << body;
    EXPECT_EQ(answer.body, not_allowed) << body;
  }
  EXPECT_EQ(call(R"({"call":"staff"})", admin).status, 200);
  EXPECT_EQ(call(R"({"call":"staff"})", finance).body, not_allowed);

  // A well-formed id that no member has is an ordinary refusal with a text for the reader.
  EXPECT_EQ(
      call(R"({"call":"set_staff_role","id":"00000000-0000-0000-0000-000000000000","role":"admin"})", owner_).body,
      refused("That person is not on the team."));
  auto not_uuid = call(R"({"call":"sign_out_everywhere","id":"nobody"})", owner_);
  EXPECT_EQ(not_uuid.status, 500);
  EXPECT_EQ(not_uuid.body, R"({"code":"Internal","detail":null})");
  // Additions are left out of the count, so setting up the two members cannot disturb it. None of
  // the other calls above may have written an entry.
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action like 'staff.%' and action <> 'staff.add'"), "0");
}

// Walks through the owner count step by step. Each part depends on who is active after the one
// before, so the order of the calls cannot be changed freely.
TEST_F(Team, KeepsAnActiveOwner) {
  // Signed in before being switched off, so that the token can show below that the session really
  // ended.
  auto second = member_session(owner_, "second@example.com", "owner");
  const auto second_id = id_of("second@example.com");
  ASSERT_EQ(call(R"({"call":"set_staff_active","id":")" + second_id + R"(","active":false})", owner_).body,
            R"({"reply":"done"})");
  // The only active owner, while another owner is switched off.
  for (const std::string& body :
       std::vector<std::string>{R"({"call":"set_staff_active","id":")" + owner_id_ + R"(","active":false})",
                                R"({"call":"set_staff_role","id":")" + owner_id_ + R"(","role":"admin"})"}) {
    auto answer = call(body, owner_);
    EXPECT_EQ(answer.status, 422) << body;
    EXPECT_EQ(answer.body, kLastOwner) << body;
  }
  // The switched-off owner's role changes without the count; his session ended.
  EXPECT_EQ(call(R"({"call":"me"})", second).status, 401);
  // The role is set to admin and back to owner. It has to end as owner, because the batch below
  // needs two active owners once he is switched on again.
  for (const char* role : {"admin", "owner"})
    EXPECT_EQ(call(R"({"call":"set_staff_role","id":")" + second_id + R"(","role":")" + role + R"("})", owner_).body,
              R"({"reply":"done"})");
  EXPECT_EQ(call(R"({"call":"set_staff_active","id":")" + second_id + R"(","active":true})", owner_).body,
            R"({"reply":"done"})");
  EXPECT_EQ(call(R"({"call":"me"})", second).status, 401) << "switched on again, he signs in anew";

  // Two active owners: a batch switching both off fails whole on its second.
  auto both = call(R"({"call":"batch","calls":[{"call":"set_staff_active","id":")" + second_id +
                       R"(","active":false},{"call":"set_staff_active","id":")" + owner_id_ + R"(","active":false}]})",
                   owner_);
  EXPECT_EQ(both.status, 422);
  EXPECT_EQ(both.body, kLastOwner);
  EXPECT_EQ(value("select count(*) from zizo_cc_staff where role = 'owner' and active"), "2");
  // One entry for switching the second owner off and one for switching him on. The refused calls
  // and the batch that was undone left none.
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'staff.active'"), "2");

  // Demoting himself while another owner is active: his later changes are refused.
  EXPECT_EQ(call(R"({"call":"set_staff_role","id":")" + owner_id_ + R"(","role":"admin"})", owner_).body,
            R"({"reply":"done"})");
  // The two changes of the second owner's role were audited earlier, so the newest entry has to be
  // picked.
  EXPECT_EQ(value("select before::text || after::text from zizo_cc_audit where action = 'staff.role' order by id "
                  "desc limit 1"),
            R"({"role": "owner"}{"role": "admin"})");
  // The answer is 403 and not 401: the session goes on, but the same token now carries only an
  // admin's rights.
  EXPECT_EQ(call(R"({"call":"sign_out_everywhere","id":")" + second_id + R"("})", owner_).status, 403);
}

TEST_F(Team, EndsSessionsAndAuthenticators) {
  EXPECT_EQ(call(R"({"call":"set_staff_active","id":")" + owner_id_ + R"(","active":true})", owner_).body,
            R"({"reply":"done"})");
  EXPECT_EQ(call(R"({"call":"me"})", owner_).status, 200) << "switching on an active member ends nothing";
  // A change that changes nothing is audited all the same, with equal values before and after.
  EXPECT_EQ(value("select before::text || after::text from zizo_cc_audit where action = 'staff.active'"),
            R"({"active": true}{"active": true})");

  auto other = member_session(owner_, "other@example.com", "support");
  // Resetting has two effects, checked in turn: the member's session ends, and everything kept
  // about his authenticator is cleared.
  EXPECT_EQ(call(R"({"call":"reset_authenticator","id":")" + id_of("other@example.com") + R"("})", owner_).body,
            R"({"reply":"done"})");
  EXPECT_EQ(call(R"({"call":"me"})", other).status, 401);
  EXPECT_EQ(value("select count(*) from zizo_cc_staff where email = 'other@example.com' and totp_secret is null and "
                  "totp_confirmed_at is null and totp_last_step is null"),
            "1");
  // The target here is the address, while the entry for adding a member names the id.
  EXPECT_EQ(value("select target from zizo_cc_audit where action = 'staff.authenticator_reset'"), "other@example.com");

  // The owner ends his own sessions too. The call is still answered as done, and the token fails
  // from the next request on.
  auto mine = call(R"({"call":"sign_out_everywhere","id":")" + owner_id_ + R"("})", owner_);
  EXPECT_EQ(mine.body, R"({"reply":"done"})");
  auto after = call(R"({"call":"me"})", owner_);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, R"({"code":"SignedOut","detail":null})");
}

// Each owner's switch-off counts the other as the owner who remains; held at
// the owners' locks, both are sent, and only the first to get them commits.
TEST_F(Team, TwoOwnersSwitchingEachOtherOffLeaveOne) {
  auto second = member_session(owner_, "second@example.com", "owner");
  const auto second_id = id_of("second@example.com");
  run("select 1");  // the test's pool
  // This transaction stays open on a connection of the test's own while the two calls are sent,
  // and serves only to hold the locks.
  auto held = server::db::Tx::begin(*pool_);
  ASSERT_TRUE(held.has_value());
  // Locks both owners' rows. A call that needs them for update has to wait until this transaction
  // ends.
  ASSERT_TRUE(held->query("select id from zizo_cc_staff where role = 'owner' order by id for update").has_value());

  // Each call blocks until it is answered, so it needs a thread of its own. The token and the id
  // are captured by copy because the thread may outlive the references passed in.
  auto off = [&](const std::string& token, const std::string& id) {
    return std::async(std::launch::async, [this, token, id] {
      return call(R"({"call":"set_staff_active","id":")" + id + R"(","active":false})", token);
    });
  };
  auto first = off(owner_, second_id);
  auto other = off(second, owner_id_);
  // Releasing the locks too early could let one call finish before the other had even started, and
  // nothing would be contested. The polling query contains the same words, but it is not itself
  // waiting for a lock and so is not counted.
  ASSERT_TRUE(testing::eventually([&] {
    return value(
               "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and query like "
               "'%zizo_cc_staff%for update%'") == "2";
  }));
  // Nothing was changed under the locks; the commit just lets the two calls go on.
  ASSERT_TRUE(held->commit().has_value());

  auto a = first.get();
  auto b = other.get();
  // Either call may get the locks first, so the two answers are compared without regard to order.
  std::multiset<std::string> bodies{a.body, b.body};
  EXPECT_EQ(bodies, (std::multiset<std::string>{R"({"reply":"done"})", std::string(kLastOwner)}))
      << a.body << " " << b.body;
  EXPECT_EQ(value("select count(*) from zizo_cc_staff where role = 'owner' and active"), "1");
}

}  // namespace
}  // namespace zizo::cloud::test
