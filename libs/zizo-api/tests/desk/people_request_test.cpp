// The people family's requests as the desk sends them: every refusal of a
// people query or command with its exact text (a JSON null is "unit value"
// here), and the forms that read.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"

#include "request_reading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::api::desk::people {
namespace {

using PeopleVariant = FamilyCommand<family::People>;
using PeopleQueryVariant = FamilyQuery<family::People>;
namespace cmd = people::people_command;

// Checks how people commands and queries are read from JSON, with the exact refusal text for bad
// bodies and the resulting record for good ones. Bodies are built from the inside out: payments()
// goes into org(), that into save_organisation(), and people() adds the outer request. Each
// builder leaves a place for extra or altered members, so a row shows only what differs from a
// good form. The tables pair a body with its text or record, and shared checks do the reading and
// comparing.
constexpr std::string_view kCommandWords =
    "expected one of `invite_staff`, `revoke_invite`, `set_role`, `remove_staff`, `save_profile`, "
    "`change_password`, `save_organisation`";
// The order matters beyond the text, because a tag may also be sent as its index: 0 is staff, 2 is
// organisation, and 3 is refused as out of range.
constexpr std::string_view kQueryWords = "expected one of `staff`, `profile`, `organisation`";

// The payload is pasted in unquoted, so a row can pass null, a number, a quoted string or an array
// where an object belongs.
std::string people(std::string_view payload) { return R"({"command":"people","people":)" + std::string(payload) + "}"; }
// The query counterpart differs in both the outer tag and the record tags that it can hold.
std::string people_query(std::string_view payload) {
  return R"({"query":"people","people":)" + std::string(payload) + "}";
}

// The payment rules as the settings read hands them out, `first` at the start.
std::string payments(std::string_view first = R"("methods":["cash"],)") {
  // `first` must be empty or end in a comma, as another member follows it directly. A caller's
  // text replaces the default and with it "methods", so it normally has to name methods again.
  // Passing a quiet_days here puts that member in the object twice, which is how the duplicate row
  // is made.
  return "{" + std::string(first) +
         R"("allow_part_payment":true,"allow_unpaid_registration":false,"discounts_enabled":true,)"
         R"("max_discount_percent":"20","discount_threshold":"5000","discount_percent":"","write_off_approval_threshold":"",)"
         R"("quiet_days":"7"})";
}

// A whole organisation form with `extra` members first and the payment rules given.
std::string org(std::string_view extra = "", const std::string& rules = payments()) {
  // `extra` follows the same comma rule. Standing first, it is read before the form's own members:
  // a second "name" fails as a duplicate when the usual one is reached, while a null
  // letterhead_html fails on its type before the repeat is seen. `rules` is pasted in whole, so it
  // may also be null or an array.
  return "{" + std::string(extra) +
         R"("name":"Ostrel Diagnostics","letterhead_line2":"","email":"a@b.c","phone":"0803","address":"12 Marina",)"
         R"("letterhead_html":"<p>x</p>","slip_prefix":" osr ","mrn_prefix":"","payments":)" +
         rules + R"(,"letterhead_changed":true})";
}

std::string save_organisation(const std::string& form) {
  // The form is not checked or quoted here, so a row can replace the whole organisation object
  // with null or a string.
  return people(R"({"people_command":"save_organisation","org":)" + form + "}");
}

// A save_profile with the four names and `more` after them.
std::string save_profile(std::string_view more) {
  // Unlike the builders above, `more` must begin with a comma, because it comes after the last
  // name. Empty text gives a profile without a signature member.
  return people(R"({"people_command":"save_profile","title":"Dr","first_name":"Ada","last_name":"","surname":"Obi")" +
                std::string(more) + "}");
}

// The tag is settled before the record's members: a body with staff_id 5 and the tag "nope" is
// refused for the tag. After that the first failure in body order wins, so a null letterhead_line2
// is reported although later members are absent too. Missing members are looked for once the body
// has been read. A null still counts as given, so a second null reverses_id is a duplicate.
// "Email" does not match email and is skipped as unknown, leaving email missing. Tag indexes run
// from 0 to 6, so 7 is refused.
const RequestRefusal kCommandRefusals[] = {
    // The member "people" beside the tag.
    {R"({"command":"people"})", "missing field `people`"},
    {R"({"command":"people","people":{"people_command":"remove_staff","staff_id":"s"},"people":{}})",
     "duplicate field `people`"},
    {R"({"command":"people","staff_id":"s","people":{"people_command":"remove_staff","staff_id":"s"}})",
     "unknown field `staff_id`, expected `people`"},
    {people(R"("remove_staff")"),
     R"(invalid type: string "remove_staff", expected internally tagged enum PeopleCommand)"},
    {people("null"), "invalid type: unit value, expected internally tagged enum PeopleCommand"},
    {people("true"), "invalid type: boolean `true`, expected internally tagged enum PeopleCommand"},
    {people("2.5"), "invalid type: floating point `2.5`, expected internally tagged enum PeopleCommand"},

    // The tag.
    {people("{}"), "missing field `people_command`"},
    {people(R"({"staff_id":"s"})"), "missing field `people_command`"},
    {people(R"({"people_command":"remove_staff","staff_id":"s","people_command":"remove_staff"})"),
     "duplicate field `people_command`"},
    {people(R"({"people_command":"Invite_staff"})"), "unknown variant `Invite_staff`, " + std::string(kCommandWords)},
    {people(R"({"people_command":"delete_staff"})"), "unknown variant `delete_staff`, " + std::string(kCommandWords)},
    {people(R"({"people_command":null})"), "invalid type: unit value, expected variant identifier"},
    {people(R"({"people_command":7})"), "invalid value: integer `7`, expected variant index 0 <= i < 7"},
    {people(R"({"staff_id":5,"people_command":"nope"})"), "unknown variant `nope`, " + std::string(kCommandWords)},

    // The records' members.
    {people(R"({"people_command":"invite_staff","Email":"a@b.c","role":"lab","origin":"https://x"})"),
     "missing field `email`"},
    {people(R"({"people_command":"invite_staff","email":"a@b.c","email":"a@b.c","role":"lab","origin":"o"})"),
     "duplicate field `email`"},
    // A member skipped as unknown is still read once.
    {people(R"({"people_command":"invite_staff","email":"","role":"owner","origin":"o","extra":[1,{"a":1,"a":2}]})"),
     "duplicate field `a`"},
    {people(R"({"people_command":"invite_staff","email":"a@b.c","role":"lab"})"), "missing field `origin`"},
    {people(R"({"people_command":"revoke_invite","id":null})"), "invalid type: unit value, expected a string"},
    {people(R"({"people_command":"set_role","staff_id":5,"role":"lab","role_label":null})"),
     "invalid type: integer `5`, expected a string"},
    {people(R"({"people_command":"set_role","staff_id":"s","role":"lab","role_label":3})"),
     "invalid type: integer `3`, expected a string"},
    {people(R"({"people_command":"set_role","staff_id":"s","role":"lab","reverses_id":null,"reverses_id":null})"),
     "duplicate field `reverses_id`"},
    {people(R"({"people_command":"set_role","staff_id":"s"})"), "missing field `role`"},
    {people(R"({"people_command":"remove_staff"})"), "missing field `staff_id`"},
    {people(R"({"people_command":"save_profile","title":"","last_name":""})"), "missing field `first_name`"},
    {people(R"({"people_command":"save_profile","title":"","first_name":"","last_name":""})"),
     "missing field `surname`"},
    {save_profile(R"(,"signature":"")"), R"(invalid type: string "", expected struct SignatureUpload)"},
    {save_profile(R"(,"signature":"data:image/png;base64,AA")"),
     R"(invalid type: string "data:image/png;base64,AA", expected struct SignatureUpload)"},
    {save_profile(R"(,"signature":{})"), "missing field `data_url`"},
    {save_profile(R"(,"signature":{"data_url":"a","data_url":"a"})"), "duplicate field `data_url`"},
    {save_profile(R"(,"signature":{"data_url":null})"), "invalid type: unit value, expected a string"},
    {save_profile(R"(,"signature":null,"signature":null)"), "duplicate field `signature`"},
    {people(R"({"people_command":"change_password","new":"secret2"})"), "missing field `current`"},
    {people(R"({"people_command":"change_password","current":"a","new":null})"),
     "invalid type: unit value, expected a string"},

    // The organisation form.
    {people(R"({"people_command":"save_organisation"})"), "missing field `org`"},
    {save_organisation("null"), "invalid type: unit value, expected struct OrgSave"},
    {save_organisation(R"("x")"), R"(invalid type: string "x", expected struct OrgSave)"},
    {people(R"({"people_command":"save_organisation","org":)" + org() + R"(,"org":)" + org() + "}"),
     "duplicate field `org`"},
    {save_organisation(R"({"name":"x","letterhead_line2":null})"), "invalid type: unit value, expected a string"},
    {save_organisation(
         R"({"name":"x","letterhead_line2":"","email":"","phone":"","address":"","letterhead_html":"","slip_prefix":"",)"
         R"("mrn_prefix":"","payments":)" +
         payments() + "}"),
     "missing field `letterhead_changed`"},
    {save_organisation(org(R"("name":"again",)")), "duplicate field `name`"},
    {save_organisation(org(R"("letterhead_html":null,)")), "invalid type: unit value, expected a string"},
    {save_organisation(org("", payments(R"("methods":"cash",)"))),
     R"(invalid type: string "cash", expected a sequence)"},
    {save_organisation(org("", payments(R"("methods":["cash",1],)"))), "invalid type: integer `1`, expected a string"},
    {save_organisation(org("", payments(R"("max_discount_percent":20,"methods":[],)"))),
     "invalid type: integer `20`, expected a string"},
    {save_organisation(org("", payments(R"("allow_part_payment":"yes","methods":[],)"))),
     R"(invalid type: string "yes", expected a boolean)"},
    {save_organisation(org("", R"({"methods":["cash"]})")), "missing field `allow_part_payment`"},
    {save_organisation(org("", payments(R"("quiet_days":"1","methods":[],)"))), "duplicate field `quiet_days`"},
    {save_organisation(org("", R"({"methods":[],"allow_part_payment":true,"allow_unpaid_registration":true,)"
                               R"("discounts_enabled":true,"max_discount_percent":"","discount_threshold":"",)"
                               R"("discount_percent":"","write_off_approval_threshold":"","quietDays":"7"})")),
     "missing field `quiet_days`"},
    {save_organisation(org("", "null")), "invalid type: unit value, expected struct PaymentForm"},
    {save_organisation(org("", R"(["cash"])")), "invalid type: string \"cash\", expected a sequence"},
    {save_organisation(R"(["n","l","e","p","a","h","s","m"])"),
     "invalid length 8, expected struct OrgSave with 10 elements"},

    // The positional forms.
    {people(R"(["set_role","s","lab"])"),
     "invalid length 2, expected struct variant PeopleCommand::SetRole with 5 elements"},
    {people(R"(["remove_staff"])"),
     "invalid length 0, expected struct variant PeopleCommand::RemoveStaff with 1 element"},
};

// The array rows are worth reading with care, since their lengths leave out the tag:
// ["set_role","s","lab"] counts as 2 of 5 and ["remove_staff"] as 0 of 1. Payment rules sent as
// ["cash"] are taken by position, so "cash" lands on methods and fails for not being a sequence.
TEST(PeopleCommandReader, RefusesWithTheFixedTexts) { expect_command_refusals(kCommandRefusals); }

people::OrgSave expected_org() {
  // Mirrors the values in org() and payments() by position, so a change to either builder has to
  // be made here as well. The spaces in " osr " stay because reading does not trim, and empty
  // texts stay empty instead of becoming absent. The last true is letterhead_changed.
  return {"Ostrel Diagnostics",
          "",
          "a@b.c",
          "0803",
          "12 Marina",
          "<p>x</p>",
          " osr ",
          "",
          rules::PaymentForm{{"cash"}, true, false, true, "20", "5000", "", "", "7"},
          true};
}

// The expected side is the whole command type, so a row states both which command is read and what
// its members hold.
struct Accepted {
  std::string body;
  people::PeopleCommand command;
};

// Reading checks form, not meaning: an empty email and an id that is not a UUID both pass. A null
// or absent optional gives nullopt, while "" is kept as a present text, as role_label shows. The
// same holds for the signature: null gives none, but an object with an empty data_url gives a
// SignatureUpload. The index 3 stands for remove_staff, counting from invite_staff at 0. The tag
// may come last, after the members it governs.
const Accepted kCommandsRead[] = {
    {people(R"({"people_command":"invite_staff","email":"","role":"owner","origin":"o","extra":[1,{"a":1,"b":2}]})"),
     cmd::InviteStaff{"", "owner", "o"}},
    {people(R"({"email":"a@b.c","role":"lab","origin":"https://x","people_command":"invite_staff"})"),
     cmd::InviteStaff{"a@b.c", "lab", "https://x"}},
    {people(R"({"people_command":"revoke_invite","id":"not-a-uuid"})"), cmd::RevokeInvite{"not-a-uuid"}},
    {people(R"({"people_command":"set_role","staff_id":"s","role":"lab","role_label":null})"),
     cmd::SetRole{"s", "lab", std::nullopt, std::nullopt, std::nullopt}},
    {people(R"({"people_command":"set_role","staff_id":"s","role":"lab","role_label":"","previous_role":"admin",)"
            R"("reverses_id":"r"})"),
     cmd::SetRole{"s", "lab", "", "admin", "r"}},
    {people(R"({"people_command":3,"staff_id":" S "})"), cmd::RemoveStaff{" S "}},
    {save_profile(""), cmd::SaveProfile{"Dr", "Ada", "", "Obi", std::nullopt}},
    {save_profile(R"(,"signature":null)"), cmd::SaveProfile{"Dr", "Ada", "", "Obi", std::nullopt}},
    {save_profile(R"(,"signature":{"data_url":"","size":12})"),
     cmd::SaveProfile{"Dr", "Ada", "", "Obi", people::SignatureUpload{""}}},
    {people(R"({"people_command":"change_password","current":"old pass","new":"x"})"),
     cmd::ChangePassword{"old pass", "x"}},
    {save_organisation(org()), cmd::SaveOrganisation{expected_org()}},
    // The settings read's own answer sent back, its id and slug skipped.
    {save_organisation(org(R"("id":"9d2b","slug":"ostrel",)")), cmd::SaveOrganisation{expected_org()}},
    {save_organisation(org("", payments(R"("methods":[],"quietDays":5,)"))),
     [] {
       // A lambda called on the spot lets the expected form be adjusted inside the table's
       // initialiser. Only methods changes: the body's quietDays is an unknown member, so its
       // number is skipped and quiet_days keeps its "7".
       auto form = expected_org();
       form.payments.methods.clear();
       return cmd::SaveOrganisation{form};
     }()},
    {save_organisation(org("", payments(R"("methods":["cash","cheque"],)"))),
     [] {
       // Starting from the common form leaves methods as the single difference between this row
       // and the plain one.
       auto form = expected_org();
       // The list is expected in the order sent, cash before cheque.
       form.payments.methods = {"cash", "cheque"};
       return cmd::SaveOrganisation{form};
     }()},
};

TEST(PeopleCommandReader, ReadsEveryRecord) {
  // The template argument names the people family's member of the general command, and c.command
  // is the payload expected inside it.
  for (const auto& c : kCommandsRead) expect_command_carried<PeopleVariant>(c.body, c.command);
}

TEST(PeopleQueryReader, RefusesWithTheFixedTexts) {
  // Outer members are checked as they come, so "since" is refused before the 5 given for "people"
  // can be. Inside the record unknown members are skipped, yet their contents are still read: a
  // repeated y within x is refused. With three queries the highest index is 2, which makes 3 the
  // first one out of range.
  const RequestRefusal cases[] = {
      {R"({"query":"people"})", "missing field `people`"},
      {R"({"query":"people","people":{"people_query":"staff"},"people":{"people_query":"staff"}})",
       "duplicate field `people`"},
      // The member before "people" fails before "people" is looked at.
      {R"({"query":"people","since":1,"people":5})", "unknown field `since`, expected `people`"},
      {people_query(R"("staff")"), R"(invalid type: string "staff", expected internally tagged enum PeopleQuery)"},
      {people_query("null"), "invalid type: unit value, expected internally tagged enum PeopleQuery"},
      {people_query("{}"), "missing field `people_query`"},
      {people_query(R"({"people_query":"Staff"})"), "unknown variant `Staff`, " + std::string(kQueryWords)},
      {people_query(R"({"people_query":"staff","people_query":"staff"})"), "duplicate field `people_query`"},
      {people_query(R"({"extra":null,"people_query":"profile","x":{"y":1,"y":2}})"), "duplicate field `y`"},
      {people_query(R"({"people_query":null})"), "invalid type: unit value, expected variant identifier"},
      {people_query(R"({"people_query":3})"), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
  };
  expect_query_refusals(cases);
}

TEST(PeopleQueryReader, ReadsEachVariantIgnoringWhatStandsBeside) {
  // The pair needs no name because this table is its only use.
  const struct {
    std::string body;
    people::PeopleQuery query;
  } cases[] = {
      {people_query(R"({"people_query":"staff"})"), people::people_query::Staff{}},
      {people_query(R"({"extra":null,"people_query":"profile","x":{"y":1,"z":2}})"), people::people_query::Profile{}},
      {people_query(R"({"people_query":2})"), people::people_query::Organisation{}},
      {people_query(R"(["organisation"])"), people::people_query::Organisation{}},
  };
  // The rows reach organisation in two further ways: by the index 2, and by a one-element array
  // that holds just the tag, which is complete because the query has no members. The profile row
  // has the same nested object as the refusal above but with distinct names, y and z, so it is
  // skipped without complaint.
  for (const auto& c : cases) expect_query_carried<PeopleQueryVariant>(c.body, c.query);
}

}  // namespace
}  // namespace zizo::api::desk::people
