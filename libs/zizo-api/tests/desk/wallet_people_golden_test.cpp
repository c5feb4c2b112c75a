// Golden JSON of the wallet and people answers and replies.

#include "golden.hpp"

#include "zizo/api/desk/people/people_answer.hpp"
#include "zizo/api/desk/people/people_reply.hpp"
#include "zizo/api/desk/wallet/wallet_answer.hpp"
#include "zizo/api/desk/wallet/wallet_reply.hpp"

namespace zizo::api::desk {
namespace {

using golden::written;

// The values are matched to the struct by position. Swapping two neighbouring members of the same
// type would still compile and only show up as a changed golden text.
wallet::Account open_account() {
  return {"w-1",
          "Okafor family",
          41,
          1500000,
          500000,
          "family",
          "2025-01-02T10:00:00.5+00:00",
          "2025-01-31T08:00:00+00:00",
          std::nullopt,
          std::nullopt,
          std::nullopt};
}

// The counterpart of open_account(): each value that is nullopt there is set here, and the third,
// 41 there, is nullopt here. The fourth is negative, so a minus sign is written too, and two texts
// are left empty.
wallet::Account closed_account() {
  return {"w-2",
          "Zenith staff",
          std::nullopt,
          -20000,
          10000000,
          "corporate",
          "",
          "",
          "2025-01-31T08:00:00.123456+00:00",
          "Contract ended",
          "Ngozi Eze"};
}

// Its first value, 41, is the third value of open_account(), and "w-1" is that account's first, so
// the desk below holds records that refer to one another.
wallet::Visit owner_visit() {
  return {41,
          "C-00041",
          "Chidi",
          "Emeka",
          "Obi",
          "08031234567",
          "MRN-000041",
          "w-1",
          "wallet",
          "2025-01-02T09:59:00+00:00",
          "0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b",
          12};
}

// Only the id is set. The golden text therefore shows what the struct's own defaults write, and
// changing a default changes it.
wallet::Visit bare_wallet_visit() {
  wallet::Visit v;
  v.id = 43;
  return v;
}

// Fills each of the four lists. The same owner visit stands in the second and the fourth, so a
// visit appearing in two lists is written out in both, and the bare visit has the third to itself.
wallet::Desk full_desk() {
  return {{open_account(), closed_account()},
          {owner_visit()},
          {bare_wallet_visit()},
          {owner_visit()},
          {"p-1", "Ngozi Eze", "reception"},
          {"Ostrel Diagnostics", std::nullopt, "12 Marina, Lagos", std::nullopt, std::nullopt, std::nullopt}};
}

// A clinic without wallets or visits still writes every list.
wallet::Desk empty_desk() {
  wallet::Desk d;
  // These two texts are all that is set. Whatever else is written comes from the defaults of the
  // desk and its parts.
  d.me.id = "p-2";
  d.clinic.name = "New Clinic";
  return d;
}

// Pairs a name with the JSON written for one value. Each value is first wrapped in WalletAnswer or
// WalletReply, so the writing goes through the variant and not through the alternative's own type.
// The table is filled during static initialisation, so the helpers it calls must not depend on
// objects set up in other translation units. In the ledger, "tx-2" of -500000 names "tx-1" of
// 500000, and each value that is nullopt in one entry is set in the other.
const golden::Table kWallet{
    "wallet",
    {
        {"answer_desk", written(wallet::WalletAnswer{wallet::wallet_answer::Desk{full_desk()}})},
        {"answer_desk_empty", written(wallet::WalletAnswer{wallet::wallet_answer::Desk{empty_desk()}})},
        {"answer_ledger",
         written(wallet::WalletAnswer{wallet::wallet_answer::Ledger{
             {{"tx-2", "w-1", "reversal", -500000, "Reversal of deposit", "tx-1", std::nullopt, "Ngozi Eze",
               "2025-01-31T08:00:00+00:00"},
              {"tx-1", "w-1", "deposit", 500000, "Deposit", std::nullopt, "cash", std::nullopt, ""}}}})},
        {"answer_ledger_empty", written(wallet::WalletAnswer{wallet::wallet_answer::Ledger{}})},
        {"answer_whats_app", written(wallet::WalletAnswer{wallet::wallet_answer::WhatsApp{true}})},
        {"answer_request", written(wallet::WalletAnswer{wallet::wallet_answer::Request{"sent", "wamid.HBgL"}})},
        {"answer_request_unknown", written(wallet::WalletAnswer{wallet::wallet_answer::Request{}})},
        {"reply_done", written(wallet::WalletReply{wallet::wallet_reply::Done{}})},
        {"reply_account", written(wallet::WalletReply{wallet::wallet_reply::Account{closed_account()}})},
        {"reply_requested", written(wallet::WalletReply{wallet::wallet_reply::Requested{"rq-1"}})},
    }};

// A member with all but the last value filled in, set beside bare_member() in the staff answer.
people::StaffMember admin() {
  return {"p-1",
          "Ngozi Eze",
          "ngozi@example.ng",
          "admin",
          "Administrator",
          "https://files.example.ng/sig/p-1.png",
          "2025-01-02T10:00:00.000Z",
          "Mrs",
          "Ngozi",
          "Eze",
          std::nullopt};
}

// Sets just the id and the role; the rest of its text comes from the struct's defaults.
people::StaffMember bare_member() {
  people::StaffMember m;
  m.id = "p-3";
  m.role = "lab_tech";
  return m;
}

// The inner braces are the payment settings. Their three flags are true, false, true, so swapping
// the middle one with a neighbour would show. The five amounts and counts after them are texts,
// and are expected as JSON strings if their members are strings.
people::OrgSettings full_org() {
  return {"org-1",
          "ostrel-diagnostics",
          "Ostrel Diagnostics",
          "RC 123456",
          "lab@example.ng",
          "08031234567",
          "12 Marina, Lagos",
          "<h1>Ostrel</h1>",
          "C-",
          "MRN-",
          {{"cash", "transfer"}, true, false, true, "20", "50000", "10", "100000", "14"}};
}

// Unset texts are empty, the letterhead's HTML null.
people::OrgSettings bare_org() {
  people::OrgSettings o;
  o.id = "org-2";
  o.slug = "new-clinic";
  o.name = "New Clinic";
  // Assigned as a whole, so no default of the payment settings is relied on: no methods, three
  // flags set and five empty texts.
  o.payments = {{}, true, true, true, "", "", "", "", ""};
  return o;
}

// The replies that carry an outcome and a message come in pairs: an invitation keeps its link
// whether or not the mail failed, while a saved profile has either a signature's address or the
// reason there is none. The bare profile names only .id, which leaves the other members at their
// defaults. The second staff answer has one member and no invitations, so an empty list is written
// as well.
const golden::Table kPeople{
    "people",
    {
        {"answer_staff", written(people::PeopleAnswer{people::people_answer::Staff{
                             {{admin(), bare_member()},
                              {{"inv-1", "tunde@example.ng", "lab", "tok-1", "2025-02-07T10:00:00.000Z"},
                               {"inv-2", "amaka@example.ng", "reception", "", std::nullopt}}}}})},
        {"answer_staff_no_invites", written(people::PeopleAnswer{people::people_answer::Staff{{{admin()}, {}}}})},
        {"answer_profile", written(people::PeopleAnswer{people::people_answer::Profile{
                               {"p-1", "Mrs", "Ngozi", std::nullopt, "Eze", "Ngozi Eze", "admin", "ngozi@example.ng",
                                "https://files.example.ng/sig/p-1.png", "Ostrel Diagnostics"}}})},
        {"answer_profile_bare", written(people::PeopleAnswer{people::people_answer::Profile{{.id = "p-4"}}})},
        {"answer_organisation", written(people::PeopleAnswer{people::people_answer::Organisation{full_org()}})},
        {"answer_organisation_bare", written(people::PeopleAnswer{people::people_answer::Organisation{bare_org()}})},
        {"reply_done", written(people::PeopleReply{people::people_reply::Done{}})},
        {"reply_invited", written(people::PeopleReply{
                              people::people_reply::Invited{"https://ostrel.example/invite?t=tok-1", std::nullopt}})},
        {"reply_invited_mail_failed", written(people::PeopleReply{people::people_reply::Invited{
                                          "https://ostrel.example/invite?t=tok-2", "The e-mail service is down."}})},
        {"reply_role_set", written(people::PeopleReply{people::people_reply::RoleSet{"audit-7"}})},
        {"reply_profile_saved", written(people::PeopleReply{people::people_reply::ProfileSaved{
                                    "https://files.example.ng/sig/p-1.png", std::nullopt}})},
        {"reply_profile_saved_signature_failed",
         written(people::PeopleReply{people::people_reply::ProfileSaved{std::nullopt, "The image is too large."}})},
        {"reply_organisation_saved", written(people::PeopleReply{people::people_reply::OrganisationSaved{}})},
    }};

}  // namespace
}  // namespace zizo::api::desk
