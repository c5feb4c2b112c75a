// The wallet reads over HTTP: the wallet desk with its six parts, a ledger,
// the WhatsApp states; and the wallet rows' strict reading of columns.

#include "wallet_clinic.hpp"

#include "../../src/desk/wallet/read.hpp"
#include "../../src/desk/wallet/rows.hpp"

#include "zizo/server/desk/wallet_sql.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using ::testing::HasSubstr;

// Checks what a clinic's staff can read about its wallets, first through whole HTTP answers and
// then through the row readers beneath them. Each HTTP test plants rows with a WalletClinic, posts
// a query body under a token for one of its users and compares the JSON that comes back, often
// byte for byte. The later tests skip HTTP and open a transaction as the same kind of user. A
// second clinic is planted in many tests, so that a read reaching past the caller's clinic shows
// up as a difference.
std::string desk_body(std::string_view since) {
  return wallet_query_body({{"wallet_query", "desk"}, {"since", since}});
}
std::string ledger_body(std::string_view account) {
  return wallet_query_body({{"wallet_query", "ledger"}, {"account_id", account}});
}

// The first value is a date without a time, the second a word and the last is empty. All three
// must end in the same 500 answer, so none of them may be taken as midnight or as no limit.
TEST(WalletReads, ASinceThatIsNoTimestampIsInternalWithItsOwnDetail) {
  DeskServer desk;
  WalletClinic c;
  auto user = desk_token(c.reception);
  for (std::string_view since : {"2024-05-01", "yesterday", ""}) {
    EXPECT_EQ(wallet_said(desk.query(desk_body(since), user)),
              wallet_said(500, R"({"code":"Internal","detail":"since is not a timestamp"})"))
        << since;
  }
}

TEST(WalletReads, TheDeskListsWalletsOwnersRecentAndLinkedVisitsTheCallerAndTheClinic) {
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  // Gives the second clinic something to leak; the search for "Elsewhere" near the end depends on
  // it.
  other.wallet("corporate", "1");
  // The amounts are naira given as text, balance first and credit limit second. Zenith is created
  // before Abba so that the order by name differs from the order of creation.
  auto zenith = c.wallet("corporate", "10.5", "0", "Zenith");
  auto abba = c.wallet("individual", "0", "200", "Abba");
  // Two wallets of one owner list the owner once.
  auto owner = c.db().value("select owner_patient_id from public.billing_accounts where id = $1", sdb::uuid(zenith));
  // Abba was created with a limit of 200, which is cleared here along with the change of owner.
  // The 0 expected below therefore comes from a null column, not from a stored zero.
  c.run("update public.billing_accounts set owner_patient_id = $2::bigint, credit_limit = null where id = $1",
        sdb::uuid(abba), owner);
  c.run("update public.billing_accounts set credit_limit = null where id = $1", sdb::uuid(zenith));
  // Registered before the since used below and without a completed test, so its link to Zenith is
  // the one thing that brings it into the answer.
  auto old_linked = c.visit("2024-01-01T10:00:00Z", zenith);
  // Also registered too early, but the test inserted next is completed on 1 June, after the since.
  // That alone puts the visit among the patients.
  auto old_tested = c.visit("2024-01-02T10:00:00Z");
  c.run(
      "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
      " completed_at) values ($1::bigint, $2, 'fbc', 'FBC', 'lab', 'completed', '2024-06-01T00:00:00Z')",
      old_tested, sdb::uuid(c.org));
  auto recent = c.visit("2024-05-02T09:30:00.125Z");
  c.run("update public.organizations set letterhead_line2 = 'Lekki', phone = '0800' where id = $1", sdb::uuid(c.org));

  // This since has a space instead of the T and an offset of one hour, so it also proves that form
  // is accepted. It means 09:00 UTC on 1 May, which is before the recent visit of 2 May.
  auto answered = desk.query(desk_body("2024-05-01 10:00:00+01:00"), desk_token(c.reception));
  ASSERT_EQ(answered.status, 200) << answered.body;
  auto body = answered.body;
  // Wallets by name, money in kobo, an unset limit as 0.
  auto abba_at = body.find(R"({"id":")" + abba + R"(","name":"Abba","owner_patient_id":)" + owner +
                           R"(,"balance":0,"credit_limit":0,"kind":"individual","created_at":")");
  // 10.5 naira must come out as the integer 1050.
  auto zenith_at = body.find(R"({"id":")" + zenith + R"(","name":"Zenith","owner_patient_id":)" + owner +
                             R"(,"balance":1050,"credit_limit":0,"kind":"corporate","created_at":")");
  // Both positions have to be real before they are compared: npos is the largest value, so a
  // missing Zenith would otherwise pass the order check.
  ASSERT_NE(abba_at, std::string::npos) << body;
  ASSERT_NE(zenith_at, std::string::npos) << body;
  EXPECT_LT(abba_at, zenith_at);
  EXPECT_THAT(body, HasSubstr(R"("closed_at":null,"closed_reason":null,"closed_by":null})"));
  EXPECT_THAT(body, HasSubstr(R"("owners":[{"id":)" + owner + R"(,"slip_number":"S-)" + owner + "\""));
  // Since then: registered (the owners too), or with a test completed; newest first.
  EXPECT_THAT(body, HasSubstr(R"({"id":)" + recent + R"(,"slip_number":"S-)" + recent +
                              R"(","first_name":"Ada","middle_name":null,"surname":"Obi","phone":"08031234567",)"));
  // The end of the recent visit must touch the start of the old one, which fixes their order. It
  // follows registration, 2 May before 2 January, although the old visit's test was completed
  // later, on 1 June. The milliseconds .125 must survive too.
  EXPECT_THAT(body, HasSubstr(R"("registered_at":"2024-05-02T09:30:00.125+00:00","profile_uuid":null,)"
                              R"("profile_id":null},{"id":)" +
                              old_tested + ","));
  EXPECT_THAT(body, HasSubstr(R"("linked":[{"id":)" + old_linked + R"(,"slip_number":"S-)" + old_linked + "\""));
  EXPECT_THAT(body, HasSubstr(R"("billing_account_id":")" + zenith + R"(","payment_method":"wallet")"));
  // The four closing braces end the clinic, the desk, the wallet and the whole answer, so this
  // also pins the clinic as the last member.
  EXPECT_THAT(body, HasSubstr(R"("me":{"id":")" + c.reception +
                              R"(","full_name":"Tunde Bello","role":"reception"},)"
                              R"("clinic":{"name":"Ostrel Diagnostics","letterhead_line2":"Lekki","address":null,)"
                              R"("phone":"0800","email":null,"letterhead_html":null}}}})"));
  EXPECT_EQ(body.find("Elsewhere"), std::string::npos);
  // First and last match being equal means the visit appears once. The comma closes the number, so
  // that an id of 12 is not found inside 123.
  auto linked_at = body.find(R"({"id":)" + old_linked + ",");
  EXPECT_EQ(linked_at, body.rfind(R"({"id":)" + old_linked + ",")) << "the old linked visit is only in linked";
}

// A since in 2099 keeps every visit out by date. The lists must then be present and empty rather
// than null or left out, while the caller's missing name is null.
TEST(WalletReads, AClinicWithoutWalletsHasEmptyListsAndACallerWithoutANameNone) {
  DeskServer desk;
  WalletClinic c;
  auto answered = desk.query(desk_body("2099-01-01T00:00:00Z"), desk_token(c.unnamed));
  EXPECT_EQ(answered.body, R"({"answer":"wallet","wallet":{"wallet_answer":"desk","desk":{"accounts":[],"owners":[],)"
                           R"("patients":[],"linked":[],"me":{"id":")" +
                               c.unnamed +
                               R"(","full_name":null,"role":"reception"},"clinic":{"name":"Ostrel Diagnostics",)"
                               R"("letterhead_line2":null,"address":null,"phone":null,"email":null,)"
                               R"("letterhead_html":null}}}})");
}

TEST(WalletReads, ALedgerIsTheWalletsEntriesNewestFirstInKobo) {
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto wallet = c.wallet("individual", "100");
  auto theirs = other.wallet("individual", "100");
  // The row's clinic and wallet come from k and w, whichever clinic runs the statement. The amount
  // travels as text and is cast to numeric by the database, so 1.505 never passes through a binary
  // fraction.
  auto plant = [&](WalletClinic& k, const std::string& w, std::string_view naira, std::string_view at) {
    c.run(
        "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
        " description, created_at) values (gen_random_uuid(), $1, $2, 'deposit', $3::numeric, 'd', $4::timestamptz)",
        sdb::uuid(k.org), sdb::uuid(w), std::string(naira), std::string(at));
  };
  // 1.505 naira is 150.5 kobo and must read as 151. The older entry is planted first, so insertion
  // order would give the wrong list.
  plant(c, wallet, "1.505", "2025-01-31T08:00:00Z");
  plant(c, wallet, "-2", "2025-02-01T08:00:00.5Z");
  // Dated between the two entries above, so if it leaked it would land between them and break the
  // pattern below.
  plant(other, theirs, "9", "2025-02-01T08:00:00Z");
  auto user = desk_token(c.reception);
  auto body = desk.query(ledger_body(wallet), user).body;
  // MatchesRegex has to match the whole body, so an extra entry fails as well. Patterns stand in
  // for the entry ids because the database draws them at random.
  EXPECT_THAT(body, ::testing::MatchesRegex(
                        R"(\{"answer":"wallet","wallet":\{"wallet_answer":"ledger","entries":\[)"
                        R"(\{"id":"[-0-9a-f]{36}","billing_account_id":")" +
                        wallet +
                        R"(","kind":"deposit","amount":-200,"description":"d","reference_id":null,)"
                        R"("payment_method":null,"created_by":null,"created_at":"2025-02-01T08:00:00.5\+00:00"\},)"
                        R"(\{"id":"[-0-9a-f]{36}","billing_account_id":"[-0-9a-f]{36}","kind":"deposit","amount":151,)"
                        R"(.*"created_at":"2025-01-31T08:00:00\+00:00"\}\]\}\})"));
  // A malformed id, another clinic's wallet and an id nobody has all give the same empty list, so
  // the answer does not reveal which wallets exist.
  for (const auto& id : {std::string("nope"), theirs, c.db().new_uuid()}) {
    EXPECT_EQ(desk.query(ledger_body(id), user).body,
              R"({"answer":"wallet","wallet":{"wallet_answer":"ledger","entries":[]}})")
        << id;
  }
}

TEST(WalletReads, StatementsGoOutOnlyOverAConnectedAccountWithTheApprovedTemplate) {
  DeskServer desk;
  WalletClinic c;
  auto user = desk_token(c.reception);
  // Compares the complete answer, so false means anything but a clear offer, an error included.
  auto offered = [&] {
    return desk.query(wallet_query_body({{"wallet_query", "whats_app"}}), user).body ==
           R"({"answer":"wallet","wallet":{"wallet_answer":"whats_app","statement":true}})";
  };
  EXPECT_FALSE(offered()) << "no WhatsApp account";
  c.run(
      "insert into public.whatsapp_accounts (organization_id, waba_id, phone_number_id, status, templates)"
      " values ($1, 'w', 'p-' || $1, 'connected', '[{\"name\":\"ostrel_wallet_statement\",\"status\":\"PENDING\"}]')",
      sdb::uuid(c.org));
  EXPECT_FALSE(offered()) << "pending approval";
  // The approved statement template stands second, behind another approved one, so the check has
  // to look through the list by name.
  c.run(
      "update public.whatsapp_accounts set templates = '[{\"name\":\"x\",\"status\":\"APPROVED\"},"
      " {\"name\":\"ostrel_wallet_statement\",\"status\":\"APPROVED\",\"language\":\"en\"}]' where organization_id = "
      "$1",
      sdb::uuid(c.org));
  EXPECT_TRUE(offered());
  // The template stays approved, which leaves the connection as the sole reason for the refusal.
  c.run("update public.whatsapp_accounts set status = 'disconnected' where organization_id = $1", sdb::uuid(c.org));
  EXPECT_FALSE(offered()) << "disconnected";
}

TEST(WalletReads, ARequestOfAnotherClinicOrOfNoUuidIsUnknown) {
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto request = [&](std::string_view id) {
    return desk.query(wallet_query_body({{"wallet_query", "request"}, {"id", id}}), desk_token(c.reception)).body;
  };
  constexpr std::string_view kUnknown =
      R"({"answer":"wallet","wallet":{"wallet_answer":"request","status":null,"result":null}})";
  EXPECT_EQ(request("nope"), kUnknown);
  EXPECT_EQ(request(c.db().new_uuid()), kUnknown);

  // A real request of each clinic: the caller's own is read, the other's is unknown.
  auto queue = [&](WalletClinic& k) {
    // Sending a statement is what creates a request row, so the status is checked before its id is
    // read back.
    auto queued = desk.command(wallet_command_body({{"wallet_command", "send_statement"}, {"account_id", k.wallet()}}),
                               desk_token(k.reception));
    EXPECT_EQ(queued.status, 200) << queued.body;
    return k.value("select id from public.whatsapp_requests where organization_id = $1");
  };
  // Both requests exist before either is read, so the unknown answer for the other clinic's comes
  // from whose it is and not from its absence.
  auto mine = queue(c);
  auto theirs = queue(other);
  EXPECT_EQ(request(mine),
            R"({"answer":"wallet","wallet":{"wallet_answer":"request","status":"pending","result":null}})");
  EXPECT_EQ(request(theirs), kUnknown);
}

// The wallet rows read by column name with the wallet's own column types.
TEST(WalletRows, RefuseColumnsOfTheWrongTypeOrMissingAndReadNulls) {
  auto& db = DeskDb::shared();
  WalletClinic c;
  // The refusals below need a row to read, because a result without rows is accepted whatever its
  // columns are.
  c.wallet("individual", "10.5", "0", "Okafor");
  auto tx = db.as(c.reception);
  // The statement itself must succeed, so a refusal in this test comes from wallet_rows and not
  // from the database.
  auto read = [&](std::string_view sql) {
    auto result = tx.query(sql);
    EXPECT_TRUE(result) << result.error().message;
    return wallet::wallet_rows<api::desk::wallet::Account>(*result);
  };
  auto good = read(account_select_list("organization_id = get_my_org_id()"));
  ASSERT_TRUE(good) << good.error().message;
  ASSERT_EQ(good->size(), 1u);
  EXPECT_EQ(good->front().balance, 1050);
  EXPECT_EQ(good->front().closed_at, std::nullopt);

  // Each statement departs from a readable one in a single column: balance without its cast to
  // bigint, id left as a uuid, the owner narrowed to int, a null in the required name, and
  // closed_at left out. The second member is the column that the error must name.
  const struct {
    std::string sql;
    std::string names;
  } refused[] = {
      {"select id::text as id, name, owner_patient_id, balance, 0::bigint as credit_limit, type as kind,"
       " '' as created_at, '' as updated_at, null::text as closed_at, closed_reason, closed_by from billing_accounts",
       "`balance`"},
      {"select id, name, owner_patient_id, 0::bigint as balance, 0::bigint as credit_limit, type as kind,"
       " '' as created_at, '' as updated_at, null::text as closed_at, closed_reason, closed_by from billing_accounts",
       "`id`"},
      {"select id::text as id, name, owner_patient_id::int as owner_patient_id, 0::bigint as balance,"
       " 0::bigint as credit_limit, type as kind, '' as created_at, '' as updated_at, null::text as closed_at,"
       " closed_reason, closed_by from billing_accounts",
       "`owner_patient_id`"},
      {"select id::text as id, null::text as name, owner_patient_id, 0::bigint as balance, 0::bigint as credit_limit,"
       " type as kind, '' as created_at, '' as updated_at, null::text as closed_at, closed_reason, closed_by"
       " from billing_accounts",
       "`name`"},
      {"select id::text as id, name, owner_patient_id, 0::bigint as balance, 0::bigint as credit_limit,"
       " type as kind, '' as created_at, '' as updated_at, closed_reason, closed_by from billing_accounts",
       "`closed_at`"},
  };
  for (const auto& k : refused) {
    auto rows = read(k.sql);
    ASSERT_FALSE(rows) << k.sql;
    EXPECT_THAT(rows.error().message, HasSubstr(k.names)) << k.sql;
  }
  // An optional member needs its column, but a statement without rows reads none.
  auto none = read("select 1 as id where false");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

TEST(WalletRows, FindAccountSeesOnlyTheCallersClinic) {
  auto& db = DeskDb::shared();
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto mine = c.wallet("family", "2", "3", "Okafor");
  auto theirs = other.wallet();
  auto tx = db.as(c.reception);
  auto found = wallet::find_account(tx, mine);
  // There are two layers: the outer result says whether the lookup ran, the inner one whether a
  // wallet was found.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "Okafor");
  EXPECT_EQ((*found)->credit_limit, 300);
  EXPECT_EQ((*found)->kind, "family");
  EXPECT_THAT((*found)->created_at, ::testing::EndsWith("+00:00"));
  // Not found is a success with nothing inside, even for an id that is no uuid. The lookups share
  // one transaction, and PostgreSQL refuses further statements after a failed one, so "nope" must
  // not cause a database error.
  for (const auto& id : {theirs, std::string("nope"), db.new_uuid()}) {
    auto missing = wallet::find_account(tx, id);
    ASSERT_TRUE(missing) << id;
    EXPECT_FALSE(*missing) << id;
  }
}

}  // namespace
}  // namespace zizo::server::desk
