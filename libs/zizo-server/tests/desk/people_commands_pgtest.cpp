// The people commands over HTTP: invitations on a workstation (relayed after
// the commit, refused unpaired) and on a cloud server (mailed, or a link
// without mail), roles and removal with their "yourself" checks, the caller's
// own names, signature and password, and the organisation settings with their
// refusals and audit rows.

#include "clinic_rows.hpp"
#include "relayed_mail.hpp"
#include "said.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/http_fake.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Wraps a command's fields in the outer envelope, so an invitation goes out as
// {"command":"people","people":{"people_command":"invite_staff",...}}. All requests in these tests
// are built through here, so a change to the envelope touches each test.
std::string people(json::Object command) {
  return json::to_json(json::Value(json::Object{{"command", "people"}, {"people", std::move(command)}}));
}

// The role and email go in as given, without any check, so that tests can send roles the server
// has to refuse, such as "doctor".
std::string invite(std::string_view email, std::string_view role, std::string_view origin) {
  return people({{"people_command", "invite_staff"}, {"email", email}, {"role", role}, {"origin", origin}});
}

// The inner text is spliced in as it stands, so it must already be complete JSON with its members
// in the order the server writes them.
std::string reply(std::string_view inner) { return R"({"reply":"people","people":)" + std::string(inner) + "}"; }

// A desk token that names its session, as the authentication service signs it.
std::string token_for(std::string_view user, std::string_view session) {
  // The session_id claim is what lets a password change tell the caller's own session from their
  // others.
  return token({{"role", "authenticated"}, {"sub", user}, {"session_id", session}});
}

constexpr std::string_view kPeopleDone = R"({"people_reply":"done"})";

// A clinic with its administrator and receptionist, and the shared database's
// sync state as a workstation keeps it.
struct PeopleClinic : StaffedClinic {
  // The administrator's name is fixed here, and later tests look for "Ngozi Eze" both as the
  // profile's full name and as the actor name in audit rows.
  explicit PeopleClinic(std::string_view name = "Ostrel Diagnostics")
      : StaffedClinic(DeskDb::shared(), name, "Ngozi Eze") {}

  DeskDb& db = DeskDb::shared();

  // Binds the clinic's id as $1, so each statement passed in has to use $1 for the organisation.
  // Filtering by clinic matters because the tests share one database, where rows of other clinics
  // may be present.
  std::string value(std::string_view sql) { return db.value(sql, sdb::uuid(org)); }

  // "{email} {role}" of each invitation of the clinic, oldest first.
  std::string invitations() {
    // string_agg over no rows gives null, which coalesce turns into "", so a clinic without
    // invitations compares equal to an empty string. The email breaks ties between equal creation
    // times.
    return value(
        "select coalesce(string_agg(email || ' ' || role, ', ' order by created_at, email), '') from "
        "public.invitations where organization_id = $1");
  }

  // Sets the cloud address, or removes it for nullopt. The row is keyed by 'cloud_url' alone and
  // belongs to no clinic, so it outlives the test that wrote it: a test that pairs has to unpair
  // again.
  void paired_with(std::optional<std::string_view> cloud) {
    // Deleting first lets the insert below work whether or not a row was there. A failed assertion
    // returns from this helper only, and the calling test carries on.
    ASSERT_TRUE(db.sql("delete from public.zizo_sync_state where key = 'cloud_url'"));
    if (cloud) {
      ASSERT_TRUE(
          db.sql("insert into public.zizo_sync_state (key, value) values ('cloud_url', $1)", std::string(*cloud)));
    }
  }
};

TEST(PeopleInvite, AnUnpairedWorkstationCannotInviteAndKeepsNoRow) {
  PeopleClinic c;
  DeskServer workstation;
  // Cleared explicitly, since a pairing left in the shared database would make the invitation
  // succeed.
  c.paired_with(std::nullopt);
  EXPECT_EQ(said(workstation.command(invite("new@clinic.test", "lab", "https://desk.example"), desk_token(c.admin))),
            said(422, R"({"code":"Unreachable","detail":"This workstation is not connected to Ostrel, so it cannot )"
                      R"(invite anyone yet."})"));
  EXPECT_EQ(c.invitations(), "");
}

// On one pooled connection: the pairing is read on the request's own.
TEST(PeopleInvite, APairedWorkstationRelaysTheInvitationAfterItsCommit) {
  PeopleClinic c;
  // With a single connection in the pool, a handler that asked for a second one while still
  // holding the first could not be given it.
  DeskServer workstation(ServerConfig{}, DeskDb::shared().one_connection_pool());
  auto& relayed = RelayedMail::installed();
  // Empties the record of relayed messages, so that the comparison further down sees only what
  // this test sends.
  relayed.take();
  c.paired_with("https://cloud.example//");
  auto answered =
      workstation.command(invite("  New.Person@Clinic.TEST ", "lab_tech", "https://desk.example"), desk_token(c.admin));
  // Unpaired before the first ASSERT, because a failing ASSERT leaves the test at once and would
  // otherwise leave the pairing behind for later tests.
  c.paired_with(std::nullopt);
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_THAT(answered.body,
              MatchesRegex(R"(\{"reply":"people","people":\{"people_reply":"invited","link":"https://cloud\.example/)"
                           R"(invite/[0-9a-f]{48}","email_error":null\}\})"));
  auto token = c.value("select token from public.invitations where organization_id = $1");
  auto id = c.value("select id from public.invitations where organization_id = $1");
  // Ties the link to the stored row: the pattern above would accept any 48 hex digits, this
  // accepts only the token that was saved.
  EXPECT_THAT(answered.body, HasSubstr("/invite/" + token + "\""));
  EXPECT_EQ(c.invitations(), "new.person@clinic.test lab_tech");
  EXPECT_EQ(c.value("select invited_by from public.invitations where organization_id = $1"), c.admin);
  // The difference is exactly "7 days", with no stray microseconds, so both times must come from
  // the same instant rather than from two readings of a clock.
  EXPECT_EQ(c.value("select expires_at - created_at from public.invitations where organization_id = $1"), "7 days");
  // Comparing the whole list proves that exactly one message was relayed, and that it carries the
  // id and token of the committed row. The doubled braces are fmt's escape for literal ones.
  EXPECT_EQ(relayed.take(), std::vector<std::string>{fmt::format(
                                R"({{"kind":"invite","id":"{}","email":"new.person@clinic.test","role":"lab_tech",)"
                                R"("token":"{}"}})",
                                id, token)});

  // A refused invitation relays nothing.
  c.paired_with("https://cloud.example");
  // The clinic is paired again first because an unpaired workstation also answers 422. With the
  // pairing in place, the refusal comes from the role "doctor".
  EXPECT_EQ(workstation.command(invite("x@clinic.test", "doctor", ""), desk_token(c.admin)).status, 422u);
  c.paired_with(std::nullopt);
  EXPECT_EQ(relayed.take(), std::vector<std::string>{});
}

// The link's base is the origin in the command when the configuration allows it, and the server's
// public address otherwise. Missing mail does not undo the invitation: the answer still carries a
// usable link, with the reason in email_error.
TEST(PeopleInvite, ACloudServerWithoutAMailKeyGivesTheLinkAndSaysWhy) {
  PeopleClinic c;
  // redirect_urls is the list an origin is held against, and public_url is the fallback when it
  // does not match.
  DeskServer cloud(Program::Cloud, ServerConfig{.public_url = "https://ostrel.example",
                                                .redirect_urls = {"https://ostrel.example", "https://desk.example"}});
  const struct {
    std::string origin;
    std::string base;
  } cases[] = {
      {"https://desk.example//", "https://desk.example"},
      {"https://desk.example/app/", "https://desk.example/app"},
      {"http://desk.example", "https://ostrel.example"},
      {"HTTPS://desk.example", "https://ostrel.example"},
      {"https://evil.example", "https://ostrel.example"},
      {"https://desk.example.evil.example", "https://ostrel.example"},
      {"https://", "https://ostrel.example"},
      {"", "https://ostrel.example"},
  };
  for (const auto& k : cases) {
    // The same email is invited in each round, which is what the token count after the loop relies
    // on.
    auto answered = cloud.command(invite("a@clinic.test", "reception", k.origin), desk_token(c.admin));
    EXPECT_THAT(answered.body,
                MatchesRegex(R"(\{"reply":"people","people":\{"people_reply":"invited","link":")" + k.base +
                             R"(/invite/[0-9a-f]{48}","email_error":"Email is not configured: BREVO_API_KEY is )"
                             R"(missing\."\}\})"))
        << k.origin;
  }
  // No duplicate check: each invitation stands with its own token.
  EXPECT_EQ(c.value("select count(distinct token) from public.invitations where organization_id = $1"),
            std::to_string(std::size(cases)));
}

TEST(PeopleInvite, ACloudServerWithAKeyMailsTheInvitation) {
  // Stands in for the mail service and answers 201 to the one path given. It is declared before
  // the server because the server's configuration needs its address, and so it is also destroyed
  // after the server.
  testing::HttpFake api("POST", "/v3/smtp/email", 201, R"({"messageId":"<1@fake>"})");
  // The name holds &, < and > so that the test can tell plain text from HTML: the subject must
  // keep them as they are, the message body must escape them.
  PeopleClinic c("Ade & Sons <Lab>");
  // No redirect_urls are configured here, so the desk's origin in the command is not accepted and
  // the link starts with public_url.
  DeskServer cloud(
      Program::Cloud,
      ServerConfig{.public_url = "https://ostrel.example", .brevo_key = "key-123", .mail_api_url = api.url("")});
  auto answered = cloud.command(invite(" Ada@Clinic.test", "radiology", "https://desk.example"), desk_token(c.admin));
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_THAT(answered.body, HasSubstr(R"("link":"https://ostrel.example/invite/)"));
  EXPECT_THAT(answered.body, HasSubstr(R"("email_error":null)"));
  // Waits until the fake has received a request. As an ASSERT it also keeps at(0) below from
  // reading an empty list.
  ASSERT_TRUE(api.wait_for(1));
  auto sent = api.requests().at(0);
  EXPECT_EQ(sent.header("api-key"), "key-123");
  EXPECT_THAT(sent.body, HasSubstr(R"("to":[{"email":"ada@clinic.test"}])"));
  EXPECT_THAT(sent.body, HasSubstr(R"("subject":"Invitation to join Ade & Sons <Lab>")"));
  EXPECT_THAT(sent.body, HasSubstr("Ade &amp; Sons &lt;Lab&gt;"));
  // The mailed link must carry the stored token, or the recipient could not be matched to the
  // invitation.
  EXPECT_THAT(sent.body, HasSubstr("https://ostrel.example/invite/" +
                                   c.value("select token from public.invitations where organization_id = $1")));
}

TEST(PeopleInvite, RefusalsComeBeforeAnyRow) {
  PeopleClinic c;
  DeskServer cloud(Program::Cloud);
  // The command itself is valid apart from the caller, so the 403 shows that the receptionist's
  // role is what stops it.
  EXPECT_EQ(said(cloud.command(invite("a@clinic.test", "lab", ""), desk_token(c.reception))),
            said(403, error("NotAllowed")));
  // Nothing checks the role ahead of the insert: the detail is PostgreSQL's own message about the
  // refused row. A change to the table's constraint therefore changes which roles can be invited.
  auto answered = cloud.command(invite("a@clinic.test", "doctor", ""), desk_token(c.admin));
  EXPECT_EQ(answered.status, 422u);
  EXPECT_THAT(answered.body, HasSubstr(R"({"code":"PeopleRefused","detail":"new row for relation \"invitations\")"));
  // Covers both refusals above: neither the receptionist's attempt nor the failed insert left an
  // invitation.
  EXPECT_EQ(c.invitations(), "");
}

TEST(PeopleInvite, RevokingDeletesTheRowAndAnIdOfNoInvitationIsGone) {
  PeopleClinic c;
  DeskServer cloud(Program::Cloud);
  ASSERT_EQ(cloud.command(invite("a@clinic.test", "lab", ""), desk_token(c.admin)).status, 200u);
  auto id = c.value("select id from public.invitations where organization_id = $1");
  // The parameter hides the outer id, so each call below names the invitation it means.
  auto revoke = [](std::string_view id) { return people({{"people_command", "revoke_invite"}, {"id", id}}); };
  // Tried while the invitation still exists, so the refusal can only be about the caller and not
  // about a missing row.
  EXPECT_EQ(said(cloud.command(revoke(id), desk_token(c.reception))), said(403, error("NotAllowed")));
  // A text that is no uuid is answered like an id without a row, not as a malformed request.
  EXPECT_EQ(said(cloud.command(revoke("nope"), desk_token(c.admin))), said(422, error("PeopleGone")));
  // The id is sent in capitals and still finds the row, so ids are matched as uuid values and not
  // as text.
  EXPECT_EQ(said(cloud.command(revoke(api::unicode::to_upper(id)), desk_token(c.admin))),
            said(200, reply(kPeopleDone)));
  EXPECT_EQ(c.invitations(), "");
  EXPECT_EQ(said(cloud.command(revoke(id), desk_token(c.admin))), said(422, error("PeopleGone")));
}

TEST(PeopleInvite, AnotherClinicsInvitationIsGoneAndStays) {
  PeopleClinic c;
  PeopleClinic other("Elsewhere");
  DeskServer cloud(Program::Cloud);
  ASSERT_EQ(cloud.command(invite("b@elsewhere.test", "lab", ""), desk_token(other.admin)).status, 200u);
  auto theirs = other.value("select id from public.invitations where organization_id = $1");
  // The answer is the same PeopleGone as for an id that does not exist, so the caller does not
  // learn that another clinic holds this invitation.
  EXPECT_EQ(said(cloud.command(people({{"people_command", "revoke_invite"}, {"id", theirs}}), desk_token(c.admin))),
            said(422, error("PeopleGone")));
  EXPECT_EQ(other.invitations(), "b@elsewhere.test lab");
}

// The optional members, such as role_label, previous_role and reverses_id, are appended after the
// three fixed ones. Leaving one out means the key is absent from the command, not null.
std::string set_role(std::string_view staff, std::string_view role, json::Object extra = {}) {
  json::Object command{{"people_command", "set_role"}, {"staff_id", staff}, {"role", role}};
  for (auto& member : extra) command.push_back(std::move(member));
  return people(std::move(command));
}

TEST(PeopleRoles, NobodyChangesTheirOwnRoleButToAdmin) {
  PeopleClinic c;
  DeskServer desk;
  // Both spellings of the same id are tried. If the server compared texts, the id in capitals
  // would slip past the check for the caller's own account.
  for (const auto& self : {c.admin, api::unicode::to_upper(c.admin)})
    EXPECT_EQ(said(desk.command(set_role(self, "lab"), desk_token(c.admin))),
              said(422, error("PeopleRefused", "You cannot change your own role")))
        << self;
  // Asking for admin as an admin passes the check on one's own role. The pattern requires a
  // version 7 uuid for the audit row, whose leading bits are a timestamp, so such ids sort by
  // time.
  auto answered = desk.command(set_role(api::unicode::to_upper(c.admin), "admin"), desk_token(c.admin));
  EXPECT_THAT(answered.body,
              MatchesRegex(R"(\{"reply":"people","people":\{"people_reply":"role_set","audit_id":")"
                           R"([0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\}\})"));
  EXPECT_EQ(c.value("select role from public.profiles where organization_id = $1 and full_name = 'Ngozi Eze'"),
            "admin");
  // One row only: the two refusals wrote nothing, while the accepted change from admin to admin
  // was logged although the role stayed the same.
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "1");
}

TEST(PeopleRoles, ARoleChangeReachesTheAccountTheProfileAndTheLog) {
  PeopleClinic c;
  DeskServer desk;
  // The two blanks in the name are deliberate: the audit row below must keep the label exactly as
  // the profile has it.
  auto lab = c.db.person(c.org, "lab", "Tunde  Bakare");
  // An empty role has its own sentence, and role names are case-sensitive, so "Admin" is unknown.
  // A malformed staff id is PeopleGone, whereas a real person of another clinic is NotAllowed.
  const struct {
    std::string staff;
    std::string role;
    std::string said;
  } refusals[] = {
      {lab, "", said(422, error("PeopleRefused", "Missing role"))},
      {lab, "doctor", said(422, error("PeopleRefused", "Unknown role: doctor"))},
      {lab, "Admin", said(422, error("PeopleRefused", "Unknown role: Admin"))},
      {"not-a-uuid", "lab", said(422, error("PeopleGone"))},
      {PeopleClinic("Elsewhere").admin, "lab", said(403, error("NotAllowed"))},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(said(desk.command(set_role(r.staff, r.role), desk_token(c.admin))), r.said) << r.staff << " " << r.role;
  EXPECT_EQ(said(desk.command(set_role(lab, "admin"), desk_token(c.reception))), said(403, error("NotAllowed")));

  // The label has outer blanks, a double blank inside and more text than is kept. The
  // previous_role says reception although the person is stored as lab, which shows later where the
  // audit row takes its before value from.
  auto answered = desk.command(
      set_role(lab, "radiology",
               {{"role_label", "  Senior  scan " + std::string(100, 'x') + " "}, {"previous_role", "reception"}}),
      desk_token(c.admin));
  ASSERT_EQ(answered.status, 200u) << answered.body;
  auto parsed = json::parse(answered.body);
  ASSERT_TRUE(parsed);
  // Points into parsed, which must stay alive as long as the id is used, that is until the last
  // audit check.
  const auto* audit_id = parsed->find("people")->find("audit_id")->get_if<std::string>();
  ASSERT_TRUE(audit_id);
  // The outer blanks go, the inner double blank stays, and the rest is cut to 80 characters:
  // "Senior  scan " takes 13, which leaves room for 67 of the 100 x.
  EXPECT_EQ(c.db.value("select role || '|' || role_label from public.profiles where id = $1", sdb::uuid(lab)),
            "radiology|Senior  scan " + std::string(80 - 13, 'x'));
  // The role is held twice, in the profile and in the account's metadata, and a change has to
  // reach both or the two disagree.
  EXPECT_EQ(c.db.value("select raw_user_meta_data->>'role' from auth.users where id = $1", sdb::uuid(lab)),
            "radiology");
  // The before value is reception, the command's previous_role, and not the stored lab. concat_ws
  // skips nulls, so the missing reverses_id leaves no trailing separator.
  EXPECT_EQ(c.db.value("select concat_ws('|', action, entity_type, entity_id, entity_label, actor_id, actor_name, "
                       "before, after, reverses_id) from public.audit_log where id = $1",
                       sdb::uuid(*audit_id)),
            "staff.role_changed|profile|" + lab + "|Tunde  Bakare|" + c.admin +
                R"(|Ngozi Eze|{"role": "reception"}|{"role": "radiology"})");

  // A label of blanks is none; the stored role is the before value without
  // a previous_role, and the undone change is linked.
  EXPECT_EQ(desk.command(set_role(lab, "lab", {{"role_label", "   "}, {"reverses_id", *audit_id}}), desk_token(c.admin))
                .status,
            200u);
  // The placeholder tells null from an empty string: a label of blanks must be stored as null.
  EXPECT_EQ(c.db.value("select coalesce(role_label, '<none>') from public.profiles where id = $1", sdb::uuid(lab)),
            "<none>");
  // The newest row comes first because the ids are time-ordered. Its before value is radiology,
  // the role stored by the change above.
  EXPECT_EQ(c.value("select before->>'role' || '|' || reverses_id from public.audit_log where organization_id = $1 "
                    "order by id desc limit 1"),
            "radiology|" + *audit_id);
  // Later statements of the request are the caller's again: the audit rows
  // carry the caller as actor, which the log admits only from them.
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "2");
}

// Removal clears the membership and keeps both the profile and the account row. The member's token
// still names a real user afterwards, and the last check shows that membership is looked at before
// the password: a wrong current password would answer 422, not 403.
TEST(PeopleRemove, AMemberLeavesTheClinicButNotTheirAccount) {
  PeopleClinic c;
  DeskServer desk;
  auto lab = c.db.person(c.org, "lab", "Tunde Bakare");
  auto remove = [](std::string_view staff) {
    return people({{"people_command", "remove_staff"}, {"staff_id", staff}});
  };
  EXPECT_EQ(said(desk.command(remove(lab), desk_token(c.reception))), said(403, error("NotAllowed")));
  // An administrator's rights end at their own clinic, even for a person who does exist.
  EXPECT_EQ(said(desk.command(remove(PeopleClinic("Elsewhere").reception), desk_token(c.admin))),
            said(403, error("NotAllowed")));
  // As with roles, the id in capitals must be recognised as the caller's own.
  for (const auto& self : {c.admin, api::unicode::to_upper(c.admin)})
    EXPECT_EQ(said(desk.command(remove(self), desk_token(c.admin))),
              said(422, error("PeopleRefused", "You cannot remove yourself")));
  EXPECT_EQ(said(desk.command(remove(lab), desk_token(c.admin))), said(200, reply(kPeopleDone)));
  // concat_ws leaves out the null organisation, so "lab" alone means that the profile remains with
  // its role but belongs to no clinic.
  EXPECT_EQ(
      c.db.value("select concat_ws('|', organization_id, role) from public.profiles where id = $1", sdb::uuid(lab)),
      "lab");
  // The key is present with a JSON null, rather than being dropped from the metadata.
  EXPECT_EQ(c.db.value("select raw_user_meta_data from auth.users where id = $1", sdb::uuid(lab)),
            R"({"organization_id": null})");
  EXPECT_EQ(c.value("select concat_ws('|', action, entity_label, before, after) from public.audit_log "
                    "where organization_id = $1"),
            R"(staff.removed|Tunde Bakare|{"role": "lab"}|{})");
  // The removed member's desk is now refused for every people command.
  EXPECT_EQ(said(desk.command(people({{"people_command", "change_password"}, {"current", "x"}, {"new", "yyyyyy"}}),
                              desk_token(lab))),
            said(403, error("NotAllowed")));
}

std::string save_profile(std::string_view title, std::string_view first, std::string_view last,
                         std::string_view surname, std::optional<std::string_view> signature = std::nullopt) {
  json::Object command{{"people_command", "save_profile"},
                       {"title", title},
                       {"first_name", first},
                       {"last_name", last},
                       {"surname", surname}};
  // Without a signature the key is left out altogether, which the server takes as no change to the
  // stored image.
  if (signature) command.push_back({"signature", json::Object{{"data_url", *signature}}});
  return people(std::move(command));
}

std::string names_of(PeopleClinic& c, const std::string& user) {
  // The brackets make an empty last name visible as "[]". A null one would vanish, since joining
  // null gives null and concat_ws skips it; a null signature_url is skipped likewise.
  return c.db.value(
      "select concat_ws('|', title, first_name, '[' || last_name || ']', surname, full_name, signature_url) from "
      "public.profiles where id = $1",
      sdb::uuid(user));
}

TEST(PeopleOwnProfile, NamesAreTrimmedAndASignatureIsStoredOnceByReference) {
  PeopleClinic c;
  DeskServer desk;
  auto token = desk_token(c.reception);
  // The title is a single blank, so the required fields are checked after trimming. The empty last
  // name is no reason for refusal.
  EXPECT_EQ(said(desk.command(save_profile(" ", "Tunde", "", "Bello"), token)),
            said(422, error("PeopleRefused", "Title, first name and surname are required.")));
  // A last name of blanks is stored as empty, and the full name is built without it, leaving
  // single blanks: "Mr Tunde Bello".
  EXPECT_EQ(said(desk.command(save_profile("  Mr ", "Tunde", "   ", " Bello"), token)),
            said(200, reply(R"({"people_reply":"profile_saved","signature_url":null,"signature_error":null})")));
  EXPECT_EQ(names_of(c, c.reception), "Mr|Tunde|[]|Bello|Mr Tunde Bello");

  // The type image/jpg is rewritten to image/jpeg and the blanks around the base64 text are
  // dropped. The answer returns the whole image, ready to show.
  auto answered = desk.command(save_profile("Mr", "Tunde", "Ade", "Bello", "data:image/jpg;base64, aGVsbG8= "), token);
  EXPECT_EQ(said(answered), said(200, reply(R"({"people_reply":"profile_saved","signature_url":)"
                                            R"("data:image/jpeg;base64,aGVsbG8=","signature_error":null})")));
  auto image = c.value("select id from public.zizo_signatures where organization_id = $1");
  // The profile holds only "zizo-signature:" and the id of the image row, while the image itself
  // is in zizo_signatures.
  EXPECT_EQ(names_of(c, c.reception), "Mr|Tunde|[Ade]|Bello|Mr Tunde Ade Bello|zizo-signature:" + image);
  EXPECT_EQ(
      c.db.value("select concat_ws('|', owner_id, image) from public.zizo_signatures where id = $1", sdb::uuid(image)),
      c.reception + "|data:image/jpeg;base64,aGVsbG8=");
}

TEST(PeopleOwnProfile, AnImageThatCannotBeStoredLeavesTheNamesSavedAndSaysWhy) {
  PeopleClinic c;
  DeskServer desk;
  auto token = desk_token(c.reception);
  // Stores a good signature first, so the failures below have something they could wrongly
  // overwrite.
  ASSERT_EQ(desk.command(save_profile("Mr", "Tunde", "", "Bello", "data:image/png;base64,aGk="), token).status, 200u);
  auto kept = names_of(c, c.reception);
  // Only the reason in the parentheses varies between the failures; the sentence around it is
  // fixed.
  auto sentence = [](std::string_view reason) {
    return reply(R"({"people_reply":"profile_saved","signature_url":null,"signature_error":"Your details were saved, )"
                 R"(but the signature was not uploaded ()" +
                 std::string(reason) + R"(). Check the connection and try the signature again."})");
  };
  // The answer is 200 although the image was refused, because the names were saved. A client has
  // to read signature_error to notice.
  EXPECT_EQ(said(desk.command(save_profile("Dr", "Tunde", "", "Bello", "data:image/gif;base64,R0lGOD=="), token)),
            said(200, sentence("only PNG or JPEG images are allowed")));
  // Blanks around the base64 text are tolerated, but a line break within it makes the image
  // unreadable.
  EXPECT_EQ(said(desk.command(save_profile("Dr", "Tunde", "", "Bello", "data:image/png;base64,a\nGk="), token)),
            said(200, sentence("the image could not be read")));
  auto image = c.value("select id from public.zizo_signatures where organization_id = $1");
  EXPECT_EQ(kept, "Mr|Tunde|[]|Bello|Mr Tunde Bello|zizo-signature:" + image);
  // The title has moved on to Dr while the reference still names the first image, so a failed
  // upload neither clears nor replaces the old signature.
  EXPECT_EQ(names_of(c, c.reception), "Dr|Tunde|[]|Bello|Dr Tunde Bello|zizo-signature:" + image);
  EXPECT_EQ(c.value("select count(*) from public.zizo_signatures where organization_id = $1"), "1");
}

std::string change_password(std::string_view current, std::string_view new_password) {
  return people({{"people_command", "change_password"}, {"current", current}, {"new", new_password}});
}

TEST(PeoplePassword, TheCurrentPasswordMustBeRightAndTheNewOneLongEnough) {
  PeopleClinic c;
  DeskServer desk;
  // Cost 4 is bcrypt's lowest, which keeps the setup quick. It also differs from the cost expected
  // of the new hash, so the two cannot be confused.
  auto hash = *tokens::bcrypt_hash("old-secret", 4);
  ASSERT_TRUE(c.db.sql("update auth.users set encrypted_password = $2 where id = $1", sdb::uuid(c.reception), hash));
  auto session = [&] {
    return c.db.value(
        "insert into auth.zizo_sessions (id, user_id, refresh_hash) values (gen_random_uuid(), $1, "
        "gen_random_uuid()::text) returning id",
        sdb::uuid(c.reception));
  };
  // Two open sessions of the same user, of which the token names the first. The later query sorts
  // by id = own, and false sorts before true, so the other session is listed first, as revoked,
  // and the caller's own last, as still open.
  auto own = session();
  auto other = session();
  auto token = token_for(c.reception, own);
  // The second case is wrong on both counts and gets the sentence about the current password, so
  // that is checked before the new one's length. The third has five characters, one short of the
  // minimum.
  const struct {
    std::string current;
    std::string new_password;
    std::string detail;
  } refusals[] = {
      {"wrong", "abcdef", "The current password is not right."},
      {"wrong", "abc", "The current password is not right."},
      {"old-secret", "abcde", "Password should be at least 6 characters."},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(said(desk.command(change_password(r.current, r.new_password), token)),
              said(422, error("PeopleRefused", r.detail)))
        << r.current << " " << r.new_password;
  EXPECT_EQ(c.db.value("select encrypted_password from auth.users where id = $1", sdb::uuid(c.reception)), hash);

  // Three accented letters are 3 characters but 6 bytes in UTF-8, and they are accepted, so the
  // minimum of 6 is counted in bytes.
  EXPECT_EQ(said(desk.command(change_password("old-secret", "\u00e9\u00e9\u00e9"), token)),
            said(200, reply(kPeopleDone)));
  auto stored = c.db.value("select encrypted_password from auth.users where id = $1", sdb::uuid(c.reception));
  EXPECT_TRUE(tokens::bcrypt_verify("\u00e9\u00e9\u00e9", stored));
  // The new hash has cost 10, so the cost is set by the server and not carried over from the old
  // hash.
  EXPECT_TRUE(stored.starts_with("$2b$10$")) << stored;
  // Whoever knew the old password is signed out everywhere but here.
  EXPECT_EQ(c.db.value("select string_agg(id::text || ':' || (revoked_at is null)::text, ',' order by id = $2) "
                       "from auth.zizo_sessions where user_id = $1",
                       sdb::uuid(c.reception), sdb::uuid(own)),
            other + ":false," + own + ":true");
  // Password changes, refused or successful, leave no audit row.
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "0");
}

TEST(PeoplePassword, AnAccountWithoutAPasswordCannotChangeIt) {
  PeopleClinic c;
  DeskServer desk;
  // An account with no password set must not accept an empty one as its current password. The
  // answer is the same as for a wrong password.
  EXPECT_EQ(said(desk.command(change_password("", "abcdef"), desk_token(c.reception))),
            said(422, error("PeopleRefused", "The current password is not right.")));
}

// The settings form as the settings screen sends it.
struct PeopleOrgForm {
  std::string name = "Ostrel Diagnostics";
  std::string phone = "0803 000 0000";
  std::string letterhead_html = "<p>Letterhead</p>";
  std::string slip_prefix = "ost";
  std::string mrn_prefix = "";
  // The order counts: it is stored as sent, and a mere reordering is audited as a change.
  json::Array methods = {"cash", "pos", "transfer", "wallet"};
  // Numbers travel as the text typed into the form, and an empty text means that no value is set.
  std::string max_discount_percent = "";
  std::string quiet_days = "7";
  // Decides whether the save is logged as a new letterhead. The server goes by this flag and not
  // by comparing the HTML.
  bool letterhead_changed = false;

  std::string command() const {
    // The values written out here stay the same in all tests. They cover three readings of a
    // number: "5000.5" is kept with its fraction, "" is stored as null and "0" is stored as a real
    // zero.
    return people({{"people_command", "save_organisation"},
                   {"org", json::Object{{"name", name},
                                        {"letterhead_line2", "Laboratory and Imaging"},
                                        {"email", "desk@ostrel.example"},
                                        {"phone", phone},
                                        {"address", "1 Marina, Lagos"},
                                        {"letterhead_html", letterhead_html},
                                        {"slip_prefix", slip_prefix},
                                        {"mrn_prefix", mrn_prefix},
                                        {"payments", json::Object{{"methods", methods},
                                                                  {"allow_part_payment", true},
                                                                  {"allow_unpaid_registration", false},
                                                                  {"discounts_enabled", true},
                                                                  {"max_discount_percent", max_discount_percent},
                                                                  {"discount_threshold", "5000.5"},
                                                                  {"discount_percent", ""},
                                                                  {"write_off_approval_threshold", "0"},
                                                                  {"quiet_days", quiet_days}}},
                                        {"letterhead_changed", letterhead_changed}}}});
  }
};

constexpr std::string_view kOrgSaved = R"({"people_reply":"organisation_saved","audit_error":null})";

TEST(PeopleSettingsSave, TheFormIsRefusedStepByStepBeforeAnythingIsStored) {
  PeopleClinic c;
  DeskServer desk;
  auto refused = [&](const PeopleOrgForm& form) { return said(desk.command(form.command(), desk_token(c.admin))); };
  // Starts from a fresh default form each time, so a case differs from a valid form only in what
  // its function changes.
  auto changed = [](auto change) {
    PeopleOrgForm form;
    change(form);
    return form;
  };
  const std::string kPrefix = " must be 2 to 6 letters or digits, like OST or ZELO1.";
  const std::string kPayments = "The payment rules cannot be saved yet. See the Payments tab.";
  // The form is also invalid, yet the answer is 403: permission is checked before the contents.
  EXPECT_EQ(said(desk.command(changed([](auto& f) { f.slip_prefix = "a"; }).command(), desk_token(c.reception))),
            said(403, error("NotAllowed")));
  // The cases with two faults fix the order of the checks: the letterhead's size comes before the
  // prefixes, and the slip prefix before the MRN prefix. "a-b" has a fitting length but a hyphen,
  // and "ééé" shows that accented letters do not count as letters here.
  const struct {
    PeopleOrgForm form;
    std::string detail;
  } cases[] = {
      {changed([](auto& f) { f.slip_prefix = "a"; }), "Slip prefix" + kPrefix},
      {changed([](auto& f) { f.slip_prefix = "ABCDEFG"; }), "Slip prefix" + kPrefix},
      {changed([](auto& f) {
         f.slip_prefix = "a-b";
         f.mrn_prefix = "x";
       }),
       "Slip prefix" + kPrefix},
      {changed([](auto& f) { f.mrn_prefix = "ééé"; }), "MRN prefix" + kPrefix},
      {changed([](auto& f) {
         // One byte over the limit, since the next test saves exactly 4,000,000. The sentence
         // still says 4.0 MB because the size is rounded.
         f.letterhead_html = std::string(4'000'001, 'x');
         f.slip_prefix = "a";
       }),
       "This letterhead is 4.0 MB, which is too large to store and would be attached to every report the clinic "
       "prints and emails. Re-import the design as a smaller picture, or remove the full-page background."},
      {changed([](auto& f) { f.max_discount_percent = "150"; }), kPayments},
      {changed([](auto& f) { f.quiet_days = "366"; }), kPayments},
      {changed([](auto& f) { f.quiet_days = "soon"; }), kPayments},
      {changed([](auto& f) { f.methods = {}; }), kPayments},
  };
  for (const auto& k : cases) EXPECT_EQ(refused(k.form), said(422, error("PeopleRefused", k.detail))) << k.detail;
  // An unknown method passes the form's own checks and is stopped by the table's constraint, whose
  // name appears in the answer.
  auto unknown = desk.command(changed([](auto& f) { f.methods = {"cash", "cheque"}; }).command(), desk_token(c.admin));
  EXPECT_EQ(unknown.status, 422u);
  EXPECT_THAT(unknown.body, HasSubstr("organizations_payment_methods_known"));
  // "OSR" is the prefix the clinic had before any of these saves, and the phone is still null and
  // therefore skipped. No refused form was stored even in part.
  EXPECT_EQ(c.value("select concat_ws('|', slip_prefix, phone) from public.organizations where id = $1"), "OSR");
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "0");
}

TEST(PeopleSettingsSave, OnlyWhatChangedIsAuditedAndTheLetterheadByItsSize) {
  PeopleClinic c;
  DeskServer desk;
  auto token = desk_token(c.admin);
  PeopleOrgForm form;
  // Stored as AB1: trimmed and put in capitals. The blank MRN prefix below becomes null, and 7.6
  // quiet days are rounded to 8.
  form.slip_prefix = "  ab1 ";
  form.mrn_prefix = "   ";
  form.quiet_days = "7.6";
  form.letterhead_html = std::string(4'000'000, 'x');
  ASSERT_EQ(said(desk.command(form.command(), token)), said(200, reply(kOrgSaved)));
  EXPECT_EQ(c.value("select concat_ws('|', slip_prefix, coalesce(mrn_prefix, '<none>'), debt_quiet_days, "
                    "discount_approval_threshold, coalesce(discount_approval_percent::text, '<none>'), "
                    "write_off_approval_threshold, payment_methods, allow_unpaid_registration, "
                    "length(letterhead_html)) from public.organizations where id = $1"),
            R"(AB1|<none>|8|5000.5|<none>|0|["cash", "pos", "transfer", "wallet"]|f|4000000)");
  // The letterhead was replaced too, but with letterhead_changed false only the settings row is
  // written.
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "1");

  // The stored 8 reads back as "8", so the form's 7.6 is a change once more.
  form.quiet_days = "8";
  // Brings the form back to a short letterhead and a whole number of days, so that the stored row
  // and the form agree before the next saves are compared.
  form.letterhead_html = "<p>Letterhead</p>";
  ASSERT_EQ(said(desk.command(form.command(), token)), said(200, reply(kOrgSaved)));
  // Clears the log so that the query below sees only the row of the next save.
  ASSERT_TRUE(c.db.sql("delete from public.audit_log where organization_id = $1", sdb::uuid(c.org)));

  // Only the phone differs now, so before and after must hold that one key and none of the
  // unchanged settings.
  form.phone = "0809 111 2222";
  ASSERT_EQ(said(desk.command(form.command(), token)), said(200, reply(kOrgSaved)));
  EXPECT_EQ(
      c.value("select concat_ws('|', action, entity_type, entity_id = organization_id::text, entity_label, "
              "before, after) from public.audit_log where organization_id = $1"),
      R"(settings.saved|organization|t|Ostrel Diagnostics|{"phone": "0803 000 0000"}|{"phone": "0809 111 2222"})");

  ASSERT_TRUE(c.db.sql("delete from public.audit_log where organization_id = $1", sdb::uuid(c.org)));
  // Nothing changed and no new letterhead: nothing to audit.
  ASSERT_EQ(said(desk.command(form.command(), token)), said(200, reply(kOrgSaved)));
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "0");

  // The HTML is the same as before, so the letterhead row that follows is caused by the flag
  // alone.
  form.letterhead_changed = true;
  form.methods = {"wallet", "cash", "pos", "transfer"};
  ASSERT_EQ(said(desk.command(form.command(), token)), said(200, reply(kOrgSaved)));
  // The letterhead is logged by size instead of content: "<p>Letterhead</p>" is 3 + 10 + 4 = 17
  // bytes. One save can thus write two rows, sorted here by action to make the order predictable.
  EXPECT_EQ(c.value("select string_agg(concat_ws('|', action, before, after), ', ' order by action) from "
                    "public.audit_log where organization_id = $1"),
            R"(letterhead.saved|{"bytes": 17}, settings.saved|{"methods": ["cash", "pos", "transfer", "wallet"]}|)"
            R"({"methods": ["wallet", "cash", "pos", "transfer"]})");
}

}  // namespace
}  // namespace zizo::server::desk
