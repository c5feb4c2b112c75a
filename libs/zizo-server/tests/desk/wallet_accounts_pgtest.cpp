// Wallets opened, changed and closed over HTTP: the opening with its new
// people, links and deposit, dependants, credit limits, upgrades, visit links,
// closing, reopening, deletion and statements, with the refusals a desk meets.

#include "clinic_rows.hpp"
#include "wallet_clinic.hpp"

#include "zizo/api/json/document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using ::testing::HasSubstr;
namespace json = api::json;

// Age, phone and address are padded with blanks on purpose; the tests expect them stored trimmed.
// An empty or blank middle name is expected to end up as null.
json::Object wallet_person(std::string_view first, std::string_view surname, std::string_view middle = "") {
  return {{"first_name", first}, {"surname", surname}, {"middle_name", middle},     {"age", " 34y "},
          {"sex", "F"},          {"phone", " 0803 "},  {"address", " 4 Allen Ave "}};
}

// The defaults describe an opening that succeeds: a family wallet for a new owner, with no deposit
// and no credit. A test names the fields it changes and leaves the rest. Both amounts are in
// hundredths of a naira. An empty name lets the server name the wallet after its owner.
struct WalletOpening {
  std::string name;
  std::string kind = "family";
  std::int64_t credit_limit = 0;
  std::int64_t initial_deposit = 0;
  std::string owner_id;
  bool owner_is_new = true;
  json::Object new_owner = wallet_person("Ada", "Obi");
  json::Array dependants;
};

// Sends owner_id and new_owner together every time; owner_is_new tells the server which one to
// use. The method is fixed, so a ledger row for the deposit must show "transfer".
std::string open_body(const WalletOpening& o) {
  return wallet_command_body({{"wallet_command", "open_account"},
                              {"account", json::Object{{"name", o.name},
                                                       {"kind", o.kind},
                                                       {"credit_limit", o.credit_limit},
                                                       {"initial_deposit", o.initial_deposit},
                                                       {"method", "transfer"},
                                                       {"owner_id", o.owner_id},
                                                       {"owner_is_new", o.owner_is_new},
                                                       {"new_owner", o.new_owner},
                                                       {"dependants", o.dependants}}}});
}

// Serves the commands that need nothing but the wallet: upgrade, reopen and send_statement.
std::string account_body(std::string_view command, std::string_view wallet) {
  return wallet_command_body({{"wallet_command", command}, {"account_id", wallet}});
}
// The limit here is in whole naira, unlike the one in open_body: 50000 here is what an opening
// would write as 5000000.
std::string credit_body(std::string_view wallet, std::int64_t naira) {
  return wallet_command_body({{"wallet_command", "set_credit_limit"}, {"account_id", wallet}, {"limit", naira}});
}
// Closing and deleting take the same members, so one helper builds both.
std::string close_body(std::string_view command, std::string_view wallet, std::string_view reason) {
  return wallet_command_body({{"wallet_command", command}, {"account_id", wallet}, {"reason", reason}});
}
// Without a wallet the account_id member is left out altogether, which asks the server to detach
// the visits. Passing an empty string instead would name a wallet.
std::string link_body(std::vector<std::int64_t> visits, std::optional<std::string> wallet) {
  json::Array ids;
  for (auto v : visits) ids.emplace_back(v);
  json::Object body{{"wallet_command", "link"}, {"visit_ids", std::move(ids)}};
  if (wallet) body.push_back({"account_id", *wallet});
  return wallet_command_body(std::move(body));
}
std::string dependant_body(std::string_view wallet, json::Object person) {
  return wallet_command_body(
      {{"wallet_command", "register_dependant"}, {"account_id", wallet}, {"person", std::move(person)}});
}

// The refusal for a write that reached fewer rows than it named. It has its own code, so tests can
// tell it from the refusals built by wallet_refused.
std::string wallet_gone(std::string_view detail) {
  return json::to_json(json::Value(json::Object{{"code", "WalletRowGone"}, {"detail", detail}}));
}
// Shared by the tests of commands that update one wallet. An unknown id, a malformed one and
// another clinic's wallet are all answered with this text.
constexpr std::string_view kNoWallet =
    "No billing_accounts row was updated (it may belong to another clinic or no "
    "longer exist)";

// The clinic's one wallet.
std::string only_wallet(WalletClinic& c) {
  // Needs a clinic with exactly one wallet, as the query neither orders nor limits its rows. It is
  // used after an opening, whose answer gives no id.
  return c.value("select id from public.billing_accounts where organization_id = $1");
}

// The wallet a visit names, or "<none>".
std::string wallet_of_visit(WalletClinic& k, const std::string& visit) {
  // The marker makes a detached visit differ visibly from a wallet's id. The query is not limited
  // to a clinic, so it can read another clinic's visits too.
  return k.db().value("select coalesce(billing_account_id::text, '<none>') from public.patients where id = $1::bigint",
                      visit);
}

// Members of a wallet read by the desk, as the number of linked visits naming it.
std::size_t linked_visits(const std::string& answer, const std::string& wallet) {
  // Text that is not JSON counts as no visits, so the caller's comparison fails. Parsed text must
  // hold wallet, desk and linked, as these are followed without a check; the caller therefore
  // asserts status 200 first.
  auto read = json::parse(answer);
  if (!read) return 0;
  const auto* linked = read->find("wallet")->find("desk")->find("linked")->get_if<json::Array>();
  std::size_t count = 0;
  for (const auto& visit : *linked) {
    // The member may be missing or null for a visit without a wallet; such visits are skipped.
    const auto* id = visit.find("billing_account_id");
    if (id && id->get_if<std::string>() && *id->get_if<std::string>() == wallet) ++count;
  }
  return count;
}

// People get their numbers from the workstation's blocks.
class WalletAccounts : public ::testing::Test {
 protected:
  // Done before each test, because an opening with new people and a new dependant both need
  // numbers.
  void SetUp() override { seed_workstation_blocks(DeskDb::shared()); }
};

// Opens a family wallet for two new people, then checks it through the desk's own queries and
// again in the tables.
TEST_F(WalletAccounts, AnOpeningRegistersItsPeopleLinksThemAndLedgersTheDeposit) {
  DeskServer desk;
  WalletClinic c;
  auto user = desk_token(c.reception);
  WalletOpening opening;
  // ₦2,500 as deposit and ₦1,500.50 as credit limit, both in hundredths. They differ, so that a
  // mix-up of the two would show in the answer below.
  opening.initial_deposit = 250000;
  opening.credit_limit = 150050;
  // The middle name is blank, not empty, and must still be stored as null.
  opening.dependants.emplace_back(wallet_person("Chidi", "Obi", "  "));
  ASSERT_EQ(wallet_said(desk.command(open_body(opening), user)), wallet_said(200, kWalletDone));

  auto wallet = only_wallet(c);
  // No visit is as recent as the year 2999, so the two linked ones counted below are listed
  // because of their wallet, not their date.
  auto read = desk.query(wallet_query_body({{"wallet_query", "desk"}, {"since", "2999-01-01T00:00:00Z"}}), user);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_THAT(read.body, HasSubstr(R"({"id":")" + wallet + R"(","name":"Ada Obi Wallet","owner_patient_id":)"));
  EXPECT_THAT(read.body, HasSubstr(R"(,"balance":250000,"credit_limit":150050,"kind":"family",)"));
  // The owner counts as a linked visit as well as the dependant, which makes two.
  EXPECT_EQ(linked_visits(read.body, wallet), 2u) << read.body;
  auto ledger = desk.query(wallet_query_body({{"wallet_query", "ledger"}, {"account_id", wallet}}), user).body;
  EXPECT_THAT(ledger,
              HasSubstr(R"("kind":"deposit","amount":250000,"description":"Initial deposit upon account )"
                        R"(opening","reference_id":null,"payment_method":"transfer","created_by":"Tunde Bello")"));
  EXPECT_EQ(c.rows("billing_ledger_transactions"), "1");
  // The rule behind every deposit: the wallet's balance equals the sum of its ledger. An opening
  // that set the balance without a ledger row would break it.
  EXPECT_EQ(c.balance(wallet), c.ledger_sum(wallet));

  // The owner's visit is the ledger row's, and both people are stored trimmed,
  // a blank middle name as null, each with its own profile and slip.
  auto owner = c.db().value("select owner_patient_id from public.billing_accounts where id = $1", sdb::uuid(wallet));
  EXPECT_EQ(c.value("select patient_id from public.billing_ledger_transactions where organization_id = $1"), owner);
  // Ordered by id with Ada first, so the owner is registered before the dependant.
  EXPECT_EQ(c.value("select string_agg(concat_ws('|', first_name, surname, coalesce(middle_name, '<null>'), age, phone,"
                    " address, sex), ',' order by id) from public.patients where organization_id = $1"),
            "Ada|Obi|<null>|34y|0803|4 Allen Ave|F,Chidi|Obi|<null>|34y|0803|4 Allen Ave|F");
  // Distinct values are counted, so two people sharing a slip or a profile would give 1.
  EXPECT_EQ(c.value("select count(distinct slip_number)::text || '|' || count(distinct patient_profile_id)"
                    " from public.patients where organization_id = $1"),
            "2|2");
  EXPECT_EQ(c.rows("patient_profiles"), "2");
  // Opening writes no audit entry.
  EXPECT_EQ(c.rows("audit_log"), "0");
}

TEST_F(WalletAccounts, AnOpeningOfAnExistingOwnerWithoutDepositWritesNoLedger) {
  DeskServer desk;
  WalletClinic c;
  // The blank and plus sign before the owner's id, and the blanks around the name, are part of the
  // test: the id must still be read as a number. The caller is the user without a name, who may
  // open a wallet all the same.
  auto owner = c.visit();
  WalletOpening opening{
      .name = "  Zenith Staff  ", .kind = "corporate", .owner_id = " +" + owner, .owner_is_new = false};
  ASSERT_EQ(wallet_said(desk.command(open_body(opening), desk_token(c.unnamed))), wallet_said(200, kWalletDone));
  auto wallet = only_wallet(c);
  // The balance is turned into a whole number of hundredths, so the text does not depend on the
  // column's scale.
  EXPECT_EQ(c.db().value("select concat_ws('|', name, type, owner_patient_id, round(balance * 100)::bigint)"
                         " from public.billing_accounts where id = $1",
                         sdb::uuid(wallet)),
            "Zenith Staff|corporate|" + owner + "|0");
  // The owner's existing visit is linked to the new wallet, as a new owner's would be.
  EXPECT_EQ(wallet_of_visit(c, owner), wallet);
  EXPECT_EQ(c.rows("billing_ledger_transactions"), "0");
  // The owner was there already, so no person is registered and no profile made.
  EXPECT_EQ(c.rows("patient_profiles"), "0");
}

TEST_F(WalletAccounts, OpeningsRefusedLeaveNothingBehind) {
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto theirs = other.visit();
  auto user = desk_token(c.reception);
  // Two valid dependants for the case where the people are fine but the owner belongs to another
  // clinic.
  const auto two = json::Array{json::Value(wallet_person("Chidi", "Obi")), json::Value(wallet_person("Ngozi", "Obi"))};
  // Each case spoils one thing. With two dependants and a foreign owner, the two new people are
  // linked and the owner is not, hence "2 of 3"; those two must then be undone. The owner alone
  // gives the wording for no row at all. "12a" has a letter after its digits, and the twenty nines
  // exceed the 64-bit maximum of 9223372036854775807; neither is taken as an id.
  const struct {
    WalletOpening opening;
    std::string said;
  } cases[] = {
      {{.dependants = {json::Value(wallet_person("Chidi", "  "))}},
       wallet_said(422, wallet_refused("Please fill in first name and surname for dependant 1"))},
      {{.name = "Obi", .owner_id = theirs, .owner_is_new = false, .dependants = two},
       wallet_said(422, wallet_gone("Only 2 of 3 patients rows were updated (the rest may belong to another clinic "
                                    "or no longer exist)"))},
      {{.name = "Obi", .owner_id = theirs, .owner_is_new = false},
       wallet_said(422, wallet_gone("No patients row was updated (it may belong to another clinic or no longer "
                                    "exist)"))},
      {{.name = "Obi", .owner_id = "12a", .owner_is_new = false},
       wallet_said(422, wallet_refused("Owner is required"))},
      {{.name = "Obi", .owner_id = "99999999999999999999", .owner_is_new = false},
       wallet_said(422, wallet_refused("Owner is required"))},
      {{.initial_deposit = -1}, wallet_said(422, wallet_refused("Deposit amount must be a positive number"))},
      {{.credit_limit = -1},
       wallet_said(422, wallet_refused("Credit limit must be a whole number of naira, 0 or more"))},
      {{.credit_limit = 100'000'000'001},
       wallet_said(422, wallet_refused("Credit limit must be a whole number of naira, 0 or more"))},
  };
  // The expected answer also serves as the failure message, since it describes the case better
  // than the body would.
  for (const auto& refused : cases) {
    EXPECT_EQ(wallet_said(desk.command(open_body(refused.opening), user)), refused.said) << refused.said;
  }
  // Checked once after all the cases. The patients table is the telling one: the clinic had no
  // visits, so any row would be a person left by a refused opening.
  for (std::string_view table : {"billing_accounts", "billing_ledger_transactions", "patient_profiles", "patients"})
    EXPECT_EQ(c.rows(table), "0") << table;
  // The other clinic's visit was named as owner twice and must still have no wallet.
  EXPECT_EQ(wallet_of_visit(other, theirs), "<none>");

  // The limits themselves are accepted.
  WalletOpening widest{.credit_limit = 100'000'000'000};
  // 100'000'000'000 hundredths is ₦1,000,000,000; one hundredth more was refused above.
  EXPECT_EQ(wallet_said(desk.command(open_body(widest), user)), wallet_said(200, kWalletDone));
}

// A closed wallet still takes people: only money waits for it to reopen.
TEST_F(WalletAccounts, ADependantJoinsAWalletOfTheClinicOpenOrClosed) {
  // Tries wallets that must be refused, then an open and a closed wallet of the clinic that must
  // both accept.
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto wallet = c.wallet("family");
  auto closed = c.wallet();
  c.close(closed);
  auto theirs = other.wallet();
  auto user = desk_token(c.reception);
  // Another clinic's wallet, an unused uuid and text that is no uuid are answered alike. The last
  // must not surface as a database error.
  for (const auto& [id, detail] :
       std::vector<std::pair<std::string, std::string_view>>{{theirs, "Billing account not found"},
                                                             {c.db().new_uuid(), "Billing account not found"},
                                                             {"not-a-uuid", "Billing account not found"}}) {
    EXPECT_EQ(wallet_said(desk.command(dependant_body(id, wallet_person("Chidi", "Obi")), user)),
              wallet_said(422, wallet_refused(detail)))
        << id;
  }
  // Read before the first accepted dependant: none of the three refusals may leave a person
  // behind.
  EXPECT_EQ(c.rows("patient_profiles"), "0");
  EXPECT_EQ(wallet_said(desk.command(dependant_body(wallet, wallet_person(" Chidi ", "Obi", " Ugo ")), user)),
            wallet_said(200, kWalletDone));
  // Names are stored without their blanks. The condition on the profile picks the person just
  // registered, who has one.
  EXPECT_EQ(c.db().value("select concat_ws('|', first_name, middle_name, billing_account_id) from public.patients"
                         " where billing_account_id = $1 and patient_profile_id is not null",
                         sdb::uuid(wallet)),
            "Chidi|Ugo|" + wallet);
  EXPECT_EQ(wallet_said(desk.command(dependant_body(closed, wallet_person("Ada", "Obi")), user)),
            wallet_said(200, kWalletDone));
  EXPECT_EQ(c.db().value("select count(*) from public.patients where billing_account_id = $1"
                         " and patient_profile_id is not null",
                         sdb::uuid(closed)),
            "1");
}

// Tries values outside the range, wallets that do not exist, a normal change with its audit entry,
// and finally both ends of the range.
TEST_F(WalletAccounts, ACreditLimitIsWholeNairaWithinItsRangeAndAudited) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet("corporate", "0", "100", "Zenith");
  auto user = desk_token(c.reception);
  // One above the highest limit, one below zero, and the lowest 64-bit number. That last one
  // cannot be turned into hundredths without overflow, so the range has to be checked before the
  // conversion.
  for (std::int64_t naira : {std::int64_t{1'000'000'001}, std::int64_t{-1}, INT64_MIN}) {
    EXPECT_EQ(wallet_said(desk.command(credit_body(wallet, naira), user)),
              wallet_said(422, wallet_refused("Credit limit must be a whole number of naira, 0 or more")))
        << naira;
  }
  // The limit of 5 is valid, so the refusal is due to the wallet. A malformed id is answered like
  // an unknown one.
  for (const auto& unknown : {c.db().new_uuid(), std::string("nope")}) {
    EXPECT_EQ(wallet_said(desk.command(credit_body(unknown, 5), user)), wallet_said(422, wallet_gone(kNoWallet)));
  }
  auto changed = desk.command(credit_body(wallet, 50000), user);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_THAT(changed.body, HasSubstr(R"({"reply":"wallet","wallet":{"wallet_reply":"account","account":{"id":")" +
                                      wallet + R"(","name":"Zenith",)"));
  // The command took 50000 naira and the answer gives 5000000 hundredths.
  EXPECT_THAT(changed.body, HasSubstr(R"("credit_limit":5000000,"kind":"corporate")"));
  // The audit keeps whole naira on both sides, 100 before and 50000 after, along with the wallet's
  // name as the label.
  EXPECT_EQ(c.db().value("select concat_ws('|', action, entity_id, entity_label, before::text, after::text)"
                         " from public.audit_log where entity_id = $1::text",
                         sdb::uuid(wallet)),
            "billing.credit_limit_changed|" + wallet + R"(|Zenith|{"credit_limit": 100}|{"credit_limit": 50000})");
  // Both ends belong to the range: 0 takes credit away, and 1'000'000'000 is the highest limit.
  for (std::int64_t naira : {std::int64_t{0}, std::int64_t{1'000'000'000}}) {
    EXPECT_EQ(desk.command(credit_body(wallet, naira), user).status, 200) << naira;
  }
}

TEST_F(WalletAccounts, AnUpgradeMakesAnyWalletAFamilysAndIsAudited) {
  DeskServer desk;
  WalletClinic c;
  // Starts as corporate, so that the change to family shows in the answer and in the audit's
  // before and after.
  auto wallet = c.wallet("corporate");
  auto user = desk_token(c.reception);
  auto upgraded = desk.command(account_body("upgrade", wallet), user);
  ASSERT_EQ(upgraded.status, 200) << upgraded.body;
  EXPECT_THAT(upgraded.body, HasSubstr(R"("kind":"family")"));
  EXPECT_EQ(c.value("select before::text || '|' || after::text from public.audit_log where organization_id = $1"),
            R"({"type": "corporate"}|{"type": "family"})");
  // An unused id finds no row to update and is refused, just as for a credit limit.
  EXPECT_EQ(wallet_said(desk.command(account_body("upgrade", c.db().new_uuid()), user)),
            wallet_said(422, wallet_gone(kNoWallet)));
}

// One wallet goes through its whole life here, and the order matters: each step relies on the
// balance or closing that the step before it left.
TEST_F(WalletAccounts, OnlyAnEmptyWalletClosesAndAClosedOneTakesNoMoneyUntilReopened) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet("individual", "25", "0", "Okafor family");
  auto user = desk_token(c.reception);
  EXPECT_EQ(wallet_said(desk.command(close_body("close", wallet, "moving away"), user)),
            wallet_said(422, wallet_refused("BILLING_ACCOUNT_NOT_EMPTY: refund or settle the balance before closing")));
  // A negative balance is not empty either. It is set by SQL to get at this state directly, and
  // back to zero below so that the closing can succeed.
  c.run("update public.billing_accounts set balance = -3 where id = $1", sdb::uuid(wallet));
  EXPECT_EQ(desk.command(close_body("close", wallet, ""), user).status, 422);
  c.run("update public.billing_accounts set balance = 0 where id = $1", sdb::uuid(wallet));

  // The reason is sent with blanks around it and comes back trimmed, in the answer as in the
  // audit.
  auto closed = desk.command(close_body("close", wallet, "  moving away "), user);
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_THAT(closed.body, HasSubstr(R"(,"closed_reason":"moving away","closed_by":"Tunde Bello"}}})"));
  EXPECT_THAT(closed.body, ::testing::Not(HasSubstr(R"("closed_at":null)")));
  // The same deposit is sent again after the reopening and then accepted, so closing is the only
  // thing that stops it here.
  EXPECT_EQ(wallet_said(desk.command(deposit_body(wallet, 5000), user)),
            wallet_said(422, wallet_refused("BILLING_ACCOUNT_CLOSED: this wallet is closed")));
  // Read before the wallet is reopened, because the query takes the clinic's audit without naming
  // an action. "balance" stands before "closed_at" since jsonb orders shorter keys first.
  EXPECT_EQ(c.value("select action || '|' || before::text || '|' || (after ->> 'reason') from public.audit_log"
                    " where organization_id = $1"),
            R"(billing.account_closed|{"balance": 0, "closed_at": null}|moving away)");

  // Reopening clears the time, the reason and the name together, so no trace of the closing stays
  // on the wallet itself.
  auto reopened = desk.command(account_body("reopen", wallet), user);
  ASSERT_EQ(reopened.status, 200) << reopened.body;
  EXPECT_THAT(reopened.body, HasSubstr(R"("closed_at":null,"closed_reason":null,"closed_by":null}}})"));
  EXPECT_EQ(wallet_said(desk.command(deposit_body(wallet, 5000), user)), wallet_said(200, kWalletDone));
  // Narrowed to the action, as the entry of the closing is there by now too.
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1 and action ="
                    " 'billing.account_reopened'"),
            "1");
  EXPECT_EQ(wallet_said(desk.command(account_body("reopen", "nope"), user)), wallet_said(422, wallet_gone(kNoWallet)));
}

TEST_F(WalletAccounts, ADeleteFindsNoWalletTheDeskMayRemoveAndKeepsItsVisits) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet();
  // A visit linked to the wallet, to show that the refused delete leaves the link alone.
  auto member = c.visit("2025-01-31T08:00:00Z", wallet);
  auto user = desk_token(c.reception);
  // The clinic's own wallet gets the same answer as an unused id and a malformed one, under the
  // code WalletMissing and not the WalletRowGone of the other commands.
  for (const auto& id : {wallet, c.db().new_uuid(), std::string("nope")}) {
    EXPECT_EQ(wallet_said(desk.command(close_body("delete", id, "duplicate"), user)),
              wallet_said(422, R"({"code":"WalletMissing","detail":"Billing account not found"})"))
        << id;
  }
  EXPECT_EQ(c.rows("billing_accounts"), "1");
  EXPECT_EQ(wallet_of_visit(c, member), wallet);
  EXPECT_EQ(c.rows("audit_log"), "0");
}

// Goes from accepted links to refused ones and back. The refused cases start from a visit that is
// already linked, so a change that was not undone would show.
TEST_F(WalletAccounts, LinksAttachToAnOpenWalletOfTheClinicOrDetachAndAreAllOrNothing) {
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto wallet = c.wallet();
  auto closed = c.wallet();
  c.close(closed);
  auto first = std::stoll(c.visit());
  auto second = std::stoll(c.visit());
  auto theirs = std::stoll(other.visit());
  auto user = desk_token(c.reception);
  auto wallet_of = [&](std::int64_t visit) { return wallet_of_visit(c, std::to_string(visit)); };
  // An empty list is no error: there is nothing to link, and the command succeeds.
  EXPECT_EQ(wallet_said(desk.command(link_body({}, wallet), user)), wallet_said(200, kWalletDone));
  // A visit named twice counts once. Otherwise three ids against two updated rows would be refused
  // as incomplete.
  EXPECT_EQ(wallet_said(desk.command(link_body({first, second, first}, wallet), user)), wallet_said(200, kWalletDone));
  EXPECT_EQ(wallet_of(first) + "|" + wallet_of(second), wallet + "|" + wallet);

  // The counts in the texts are rows reached out of visits named: `second` is the clinic's own,
  // the others are not, so "1 of 2" or "0 of 1". The last two cases name a good visit and a wallet
  // that is not the clinic's, which gives a different refusal.
  const struct {
    std::vector<std::int64_t> visits;
    std::optional<std::string> wallet;
    std::string said;
  } refused[] = {
      {{second, theirs},
       std::nullopt,
       wallet_said(422, wallet_gone("Only 1 of 2 patients rows were updated (the rest may belong to another clinic "
                                    "or no longer exist)"))},
      {{second, 99999998},
       wallet,
       wallet_said(422, wallet_gone("Only 1 of 2 patients rows were updated (the rest may belong to another clinic "
                                    "or no longer exist)"))},
      {{theirs},
       wallet,
       wallet_said(422, wallet_gone("Only 0 of 1 patients rows were updated (the rest may belong to another clinic "
                                    "or no longer exist)"))},
      {{second}, other.wallet(), wallet_said(422, wallet_refused("Billing account not found"))},
      {{second}, std::string("nope"), wallet_said(422, wallet_refused("Billing account not found"))},
  };
  for (const auto& r : refused) EXPECT_EQ(wallet_said(desk.command(link_body(r.visits, r.wallet), user)), r.said);
  // The first case asked to detach this visit along with a foreign one. It did reach this row, so
  // the link survives only if the whole command is undone.
  EXPECT_EQ(wallet_of(second), wallet);
  EXPECT_EQ(wallet_of_visit(other, std::to_string(theirs)), "<none>");

  // Without a wallet the command detaches. The other visit is not named and keeps its link.
  EXPECT_EQ(wallet_said(desk.command(link_body({second}, std::nullopt), user)), wallet_said(200, kWalletDone));
  EXPECT_EQ(wallet_of(first) + "|" + wallet_of(second), wallet + "|<none>");
  // A closed wallet keeps its visits: linking one moves no money.
  EXPECT_EQ(wallet_said(desk.command(link_body({second}, closed), user)), wallet_said(200, kWalletDone));
  EXPECT_EQ(wallet_of(second), closed);
}

// Every account command of one clinic, named with another clinic's real
// wallet, open or closed, finds no wallet and leaves it as it was.
TEST_F(WalletAccounts, AnotherClinicsRealWalletIsUnchangedByEveryAccountCommand) {
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto open = other.wallet("individual", "1234", "500");
  auto closed = other.wallet("individual", "0", "100");
  other.close(closed);
  // Reads the fields the commands could change, and updated_at besides, so that a write which
  // stores the same values but moves that time would show as well.
  auto row = [&](const std::string& wallet) {
    return other.db().value(
        "select concat_ws('|', type, balance, credit_limit, closed_at is not null, updated_at)"
        " from public.billing_accounts where id = $1",
        sdb::uuid(wallet));
  };
  auto user = desk_token(c.reception);
  for (const auto& wallet : {open, closed}) {
    auto before = row(wallet);
    // The open wallet holds 1234, yet closing it answers that no row was updated and not that the
    // balance must be settled first: the caller learns nothing about another clinic's wallet.
    for (const auto& body : {credit_body(wallet, 9000), account_body("upgrade", wallet),
                             close_body("close", wallet, "moved away"), account_body("reopen", wallet)}) {
      EXPECT_EQ(wallet_said(desk.command(body, user)), wallet_said(422, wallet_gone(kNoWallet))) << body;
    }
    // Compared after all four commands, separately for the open and the closed wallet.
    EXPECT_EQ(row(wallet), before);
  }
  // A refused command leaves no audit entry, neither with the wallet's clinic nor with the
  // caller's.
  EXPECT_EQ(other.rows("audit_log"), "0");
  EXPECT_EQ(c.rows("audit_log"), "0");
}

// Checks what is queued, not what is sent: the request has to wait as pending with no result,
// message or processing time yet.
TEST_F(WalletAccounts, AStatementIsQueuedAsAPendingRequestForAWalletOfTheClinic) {
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto wallet = c.wallet();
  auto closed = c.wallet();
  c.close(closed);
  auto user = desk_token(c.reception);
  auto queued = desk.command(account_body("send_statement", wallet), user);
  ASSERT_EQ(queued.status, 200) << queued.body;
  // The match covers the whole answer, so the reply holds nothing beyond the id. The pattern takes
  // any 36 characters made of hex digits and hyphens, the length of a uuid.
  EXPECT_THAT(queued.body, ::testing::MatchesRegex(
                               R"(\{"reply":"wallet","wallet":\{"wallet_reply":"requested","id":"[-0-9a-f]{36}"\}\})"));
  // The id is picked out of the answer so that the row below is the very one this command
  // reported.
  auto reply = json::parse(queued.body);
  ASSERT_TRUE(reply);
  const auto* id = reply->find("wallet")->find("id")->get_if<std::string>();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(c.db().value("select concat_ws('|', kind, payload ->> 'accountId', requested_by, requested_by_name, status,"
                         " coalesce(result, '<null>'), coalesce(message_id::text, '<null>'),"
                         " coalesce(processed_at::text, '<null>')) from public.whatsapp_requests where id = $1",
                         sdb::uuid(*id)),
            "wallet_statement|" + wallet + "|" + c.reception + "|Tunde Bello|pending|<null>|<null>|<null>");
  // A closed wallet's statement goes out too; a nameless caller is no name.
  EXPECT_EQ(desk.command(account_body("send_statement", closed), desk_token(c.unnamed)).status, 200);
  // The named user's request does not count here, so the one row is that of the user without a
  // name: stored as null and not as an empty text.
  EXPECT_EQ(c.value("select count(*) from public.whatsapp_requests where organization_id = $1 and"
                    " requested_by_name is null"),
            "1");

  // A name of blanks counts as missing, but a real id with a blank before it is not trimmed and
  // finds no wallet. This differs from the owner's id in an opening, where a leading blank is
  // accepted.
  for (const auto& [named, detail] :
       std::vector<std::pair<std::string, std::string_view>>{{"   ", "Which account is missing."},
                                                             {other.wallet(), "Billing account not found"},
                                                             {c.db().new_uuid(), "Billing account not found"},
                                                             {" " + wallet, "Billing account not found"}}) {
    EXPECT_EQ(wallet_said(desk.command(account_body("send_statement", named), user)),
              wallet_said(422, wallet_refused(detail)))
        << named;
  }
  // The two accepted requests, for the open and the closed wallet; the four refused ones queued
  // nothing.
  EXPECT_EQ(c.rows("whatsapp_requests"), "2");
}

}  // namespace
}  // namespace zizo::server::desk
