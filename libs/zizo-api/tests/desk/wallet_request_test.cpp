// Reading the wallet requests: the queries and commands of the family
// "wallet", with the refusal texts a desk may meet.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"

#include "request_reading.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zizo::api::desk::wallet {
namespace {

using WalletQueryVariant = FamilyQuery<family::Wallet>;
using WalletCommandVariant = FamilyCommand<family::Wallet>;

// Wraps twice: the query goes into the family's variant, which then converts to the general Query
// on return. The cases can so be held against what the general reader yields.
Query wallet_query(WalletQuery q) { return WalletQueryVariant{std::move(q)}; }
Command wallet_command(WalletCommand c) { return WalletCommandVariant{std::move(c)}; }

// The tag may be a name or an index, counted in the order desk, ledger, whats_app, request, so 1
// is the ledger. It may stand after other members, as in the first ledger case. Members the
// variant does not have are skipped, such as "since" for whats_app. In the array form the tag
// comes first and the values follow by position: ["request","r-2"] has the id "r-2". Texts are not
// trimmed, so " W " keeps its spaces.
const QueryRead kQueries[] = {
    {R"({"query":"wallet","wallet":{"wallet_query":"desk","since":"2025-01-31T08:00:00Z"}})",
     wallet_query(wallet_query::Desk{"2025-01-31T08:00:00Z"})},
    // Texts are kept; the read judges whether they are times or ids.
    {R"({"query":"wallet","wallet":{"wallet_query":"desk","since":""}})", wallet_query(wallet_query::Desk{""})},
    {R"({"query":"wallet","wallet":{"wallet_query":"whats_app","since":"x","account_id":5}})",
     wallet_query(wallet_query::WhatsApp{})},
    {R"({"query":"wallet","wallet":{"account_id":"w-1","wallet_query":"ledger"}})",
     wallet_query(wallet_query::Ledger{"w-1"})},
    {R"({"query":"wallet","wallet":{"wallet_query":1,"account_id":" W "}})", wallet_query(wallet_query::Ledger{" W "})},
    {R"({"query":"wallet","wallet":{"wallet_query":"request","id":"r-1","note":[1]}})",
     wallet_query(wallet_query::Request{"r-1"})},
    {R"({"query":"wallet","wallet":["request","r-2"]})", wallet_query(wallet_query::Request{"r-2"})},
    {R"({"query":"wallet","wallet":["whats_app"]})", wallet_query(wallet_query::WhatsApp{})},
};

TEST(WalletQueryReader, ReadsEveryVariant) {
  for (const auto& c : kQueries) expect_query_read_and_written_back(c.body, c.query);
}

// The names stand in index order and end the message for an unknown tag. A new variant changes
// this text and also the bound "0 <= i < 4" in the refusal below.
constexpr std::string_view kQueryVariants = "expected one of `desk`, `ledger`, `whats_app`, `request`";

// The outer object is strict where the inner one is lenient: "note" beside "wallet" is refused,
// though inside it would be skipped. Names match by exact spelling, so "Ledger" and "whatsapp" are
// unknown. Index 4 is the first past the end. A null is not an absent member: it is refused for
// its type, while leaving the member out gives "missing field".
const RequestRefusal kQueryRefusals[] = {
    {R"({"query":"wallet","wallet":{"wallet_query":"whats_app"},"note":1})", "unknown field `note`, expected `wallet`"},
    {R"({"query":"wallet"})", "missing field `wallet`"},
    {R"({"query":"wallet","wallet":{"since":"x"}})", "missing field `wallet_query`"},
    {R"({"query":"wallet","wallet":{"wallet_query":"Ledger","account_id":"x"}})",
     "unknown variant `Ledger`, " + std::string(kQueryVariants)},
    {R"({"query":"wallet","wallet":{"wallet_query":"whatsapp"}})",
     "unknown variant `whatsapp`, " + std::string(kQueryVariants)},
    {R"({"query":"wallet","wallet":{"wallet_query":4}})",
     "invalid value: integer `4`, expected variant index 0 <= i < 4"},
    {R"({"query":"wallet","wallet":{"wallet_query":"desk","since":null}})", "invalid type: null, expected a string"},
    {R"({"query":"wallet","wallet":{"wallet_query":"ledger","account_id":5}})",
     "invalid type: integer `5`, expected a string"},
    {R"({"query":"wallet","wallet":{"wallet_query":"request"}})", "missing field `id`"},
};

TEST(WalletQueryReader, RefusesWithTheReadersText) {
  expect_query_refusals(kQueryRefusals);
  // The wallet given as a bare tag is a value of the wrong kind.
  auto bare = read_query(R"({"query":"wallet","wallet":"desk"})");
  // The error is read next, which is only valid when there is no value.
  ASSERT_FALSE(bare.has_value());
  // Only a part of the message is pinned here, so what the reader says it expected instead may
  // change without failing this check.
  EXPECT_NE(std::string(bare.error().what()).find("invalid type: string \"desk\""), std::string::npos)
      << bare.error().what();
}

// Must stand above kCommands, which copies it: within one translation unit such constants are
// initialised from top to bottom. The order of the seven values is also that of the array form of
// "new_owner" below. The age is a text, not a number.
const Person kAda{"Ada", "Obi", "", "34", "F", "080", "Lekki"};

// Shape is checked, sense is not: an amount of -500, the visit ids 7 and 7, and empty ids are all
// read as they stand. Indices follow the order of kCommandVariants, so 3 is reverse, 4 is
// set_credit_limit and 11 is send_statement. For link, an absent account_id and a null one both
// give nullopt in the object form. A person may be an object, whose unknown "email" is skipped, or
// an array of seven values.
const CommandRead kCommands[] = {
    {R"({"command":"wallet","wallet":{"wallet_command":"upgrade","account_id":""}})",
     wallet_command(wallet_command::Upgrade{""})},
    {R"({"command":"wallet","wallet":{"wallet_command":"upgrade","account_id":"w","note":{"x":null}}})",
     wallet_command(wallet_command::Upgrade{"w"})},
    {R"({"command":"wallet","wallet":{"amount":-500,"notes":"","method":"cash","account_id":"w",)"
     R"("wallet_command":"deposit"}})",
     wallet_command(wallet_command::Deposit{"w", -500, "", "cash"})},
    {R"({"command":"wallet","wallet":{"wallet_command":"charge","account_id":"w","patient_id":"42",)"
     R"("department":"pharmacy","receipt_number":"R-1042","amount":150000,"method":"wallet","description":" "}})",
     wallet_command(wallet_command::Charge{"w", "42", "pharmacy", "R-1042", 150000, "wallet", " "})},
    {R"({"command":"wallet","wallet":{"wallet_command":3,"transaction_id":"t","reason":""}})",
     wallet_command(wallet_command::Reverse{"t", ""})},
    {R"({"command":"wallet","wallet":{"wallet_command":4,"account_id":"w","limit":250000}})",
     wallet_command(wallet_command::SetCreditLimit{"w", 250000})},
    {R"({"command":"wallet","wallet":{"wallet_command":"link","visit_ids":[]}})",
     wallet_command(wallet_command::Link{{}, std::nullopt})},
    {R"({"command":"wallet","wallet":{"wallet_command":"link","visit_ids":[7,7],"account_id":null}})",
     wallet_command(wallet_command::Link{{7, 7}, std::nullopt})},
    {R"({"command":"wallet","wallet":["link",[1],null]})", wallet_command(wallet_command::Link{{1}, std::nullopt})},
    {R"({"command":"wallet","wallet":["link",[1],"w"]})", wallet_command(wallet_command::Link{{1}, "w"})},
    {R"({"command":"wallet","wallet":{"wallet_command":"register_dependant","account_id":"w","person":)"
     R"({"first_name":"Ada","surname":"Obi","middle_name":"","age":"34","sex":"F","phone":"080","address":"Lekki",)"
     R"("email":"x"}}})",
     wallet_command(wallet_command::RegisterDependant{"w", kAda})},
    {R"({"command":"wallet","wallet":{"wallet_command":"open_account","account":{"name":"Okafor","kind":"family",)"
     R"("credit_limit":0,"initial_deposit":500000,"method":"cash","owner_id":"","owner_is_new":true,)"
     R"("new_owner":["Ada","Obi","","34","F","080","Lekki"],"dependants":[]}}})",
     wallet_command(
         wallet_command::OpenAccount{NewAccount{"Okafor", "family", 0, 500000, "cash", "", true, kAda, {}}})},
    {R"({"command":"wallet","wallet":{"wallet_command":"close","account_id":"w","reason":"r"}})",
     wallet_command(wallet_command::Close{"w", "r"})},
    {R"({"command":"wallet","wallet":["reopen","w"]})", wallet_command(wallet_command::Reopen{"w"})},
    {R"({"command":"wallet","wallet":{"wallet_command":"delete","account_id":"w","reason":""}})",
     wallet_command(wallet_command::Delete{"w", ""})},
    {R"({"command":"wallet","wallet":{"wallet_command":11,"account_id":"w"}})",
     wallet_command(wallet_command::SendStatement{"w"})},
};

// The table above has at least one body for each of the twelve commands; a new command needs a row
// there to be covered.
TEST(WalletCommandReader, ReadsEveryVariant) {
  for (const auto& c : kCommands) expect_command_read_and_written_back(c.body, c.command);
}

// Index order matters here too: open_account is 0 and send_statement is 11, which is why 12 is the
// first index refused below.
constexpr std::string_view kCommandVariants =
    "expected one of `open_account`, `deposit`, `charge`, `reverse`, `set_credit_limit`, `upgrade`, `link`, "
    "`register_dependant`, `close`, `reopen`, `delete`, `send_statement`";

// Puts the given members inside the account of an open_account command. The three braces added at
// the end close the account, the wallet and the whole request, so callers pass members without
// braces of their own around them.
std::string open_account_command(std::string_view members) {
  return R"({"command":"wallet","wallet":{"wallet_command":"open_account","account":{)" + std::string(members) + "}}}";
}

// The first six members of an account, with a comma at the end so that a case can append the next
// member directly. The cases supply owner_is_new, new_owner and dependants themselves, with one
// fault among them.
constexpr std::string_view kAccountHead =
    R"("name":"N","kind":"k","credit_limit":0,"initial_deposit":0,"method":"cash","owner_id":"o",)";
// A person with nothing wrong in it, so that a refusal of an account holding it comes from the
// member under test.
constexpr std::string_view kPerson =
    R"({"first_name":"A","surname":"O","middle_name":"","age":"1","sex":"F","phone":"","address":""})";

// When several members are absent, the first in the command's own order is named: the charge lacks
// both department and description, and the refusal names the department. Numbers are not
// converted, so 5000.0 and "5000" are both refused where an i64 is due. In the array form the tag
// is not counted: ["link",[1]] has length 1, so the null that the object form may leave out must
// be written. Too many values give a differently worded message than too few. A repeated member is
// refused even if both values agree.
const RequestRefusal kCommandRefusals[] = {
    {R"({"command":"wallet","wallet":{"wallet_command":"upgrade","account_id":""},"note":1})",
     "unknown field `note`, expected `wallet`"},
    {R"({"command":"wallet"})", "missing field `wallet`"},
    {R"({"command":"wallet","wallet":{}})", "missing field `wallet_command`"},
    {R"({"command":"wallet","wallet":{"wallet_command":"upgrade"}})", "missing field `account_id`"},
    {R"({"command":"wallet","wallet":{"wallet_command":"Deposit"}})",
     "unknown variant `Deposit`, " + std::string(kCommandVariants)},
    {R"({"command":"wallet","wallet":{"wallet_command":12}})",
     "invalid value: integer `12`, expected variant index 0 <= i < 12"},
    {R"({"command":"wallet","wallet":{"wallet_command":"deposit","account_id":"w","amount":1,"method":"cash"}})",
     "missing field `notes`"},
    {R"({"command":"wallet","wallet":{"wallet_command":"deposit","account_id":"w","amount":1,"notes":null,)"
     R"("method":"cash"}})",
     "invalid type: null, expected a string"},
    {R"({"command":"wallet","wallet":{"wallet_command":"deposit","account_id":"w","amount":5000.0,"notes":"",)"
     R"("method":"cash"}})",
     "invalid type: floating point `5000.0`, expected i64"},
    {R"({"command":"wallet","wallet":{"wallet_command":"deposit","account_id":"w","amount":"5000","notes":"",)"
     R"("method":"cash"}})",
     R"(invalid type: string "5000", expected i64)"},
    {R"({"command":"wallet","wallet":{"wallet_command":"charge","account_id":"w","patient_id":"1",)"
     R"("receipt_number":"r","amount":1,"method":"cash"}})",
     "missing field `department`"},
    {R"({"command":"wallet","wallet":{"wallet_command":"link"}})", "missing field `visit_ids`"},
    {R"({"command":"wallet","wallet":{"wallet_command":"link","visit_ids":["7"]}})",
     R"(invalid type: string "7", expected i64)"},
    {R"({"command":"wallet","wallet":{"wallet_command":"link","visit_ids":7}})",
     "invalid type: integer `7`, expected a sequence"},
    {R"({"command":"wallet","wallet":["link",[1]]})",
     "invalid length 1, expected struct variant WalletCommand::Link with 2 elements"},
    {R"({"command":"wallet","wallet":["reopen"]})",
     "invalid length 0, expected struct variant WalletCommand::Reopen with 1 element"},
    {R"({"command":"wallet","wallet":["reopen","a","b"]})", "invalid length 2, expected 1 element in sequence"},
    {R"({"command":"wallet","wallet":[]})", "missing field `wallet_command`"},
    {R"({"command":"wallet","wallet":{"wallet_command":"reverse","transaction_id":"t","transaction_id":"t",)"
     R"("reason":""}})",
     "duplicate field `transaction_id`"},
    {open_account_command(std::string(kAccountHead) + R"("owner_is_new":false,"new_owner":)" + std::string(kPerson)),
     "missing field `dependants`"},
    {open_account_command(std::string(kAccountHead) + R"("owner_is_new":1,"new_owner":)" + std::string(kPerson) +
                          R"(,"dependants":[])"),
     "invalid type: integer `1`, expected a boolean"},
    {open_account_command(std::string(kAccountHead) + R"("owner_is_new":false,"new_owner":null,"dependants":[])"),
     "invalid type: null, expected struct Person"},
    {open_account_command(std::string(kAccountHead) + R"("owner_is_new":false,"new_owner":)" + std::string(kPerson) +
                          R"(,"dependants":{})"),
     "invalid type: map, expected a sequence"},
    {R"({"command":"wallet","wallet":{"wallet_command":"open_account","account":"x"}})",
     R"(invalid type: string "x", expected struct NewAccount)"},
    {R"({"command":"wallet","wallet":{"wallet_command":"register_dependant","account_id":"w","person":)"
     R"({"first_name":"A","surname":"O","middle_name":"","age":34,"sex":"F","phone":"","address":""}}})",
     "invalid type: integer `34`, expected a string"},
};

TEST(WalletCommandReader, RefusesWithTheReadersText) { expect_command_refusals(kCommandRefusals); }

}  // namespace
}  // namespace zizo::api::desk::wallet
