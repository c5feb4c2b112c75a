// How the wallet commands word the database's refusals, and the money their
// rows carry.

#include "../../src/desk/wallet/frame.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::server::desk::wallet {
namespace {

db::DbError refusal(std::string message) { return db::DbError{"P0001", std::move(message), true}; }

std::string detail(const ApiError& error) { return error.detail.value_or("<none>"); }

struct WalletMoneyError {
  std::string message;
  std::string detail;
};

const WalletMoneyError kMoneyErrors[] = {
    {R"(INSUFFICIENT_FUNDS:{"available": 1200})", "Insufficient wallet balance. Available credit: ₦1,200"},
    {R"(INSUFFICIENT_FUNDS:{"available": 1500.5, "name": "Zenith"})",
     "Insufficient wallet balance. Available credit: ₦1,500.5"},
    {R"(INSUFFICIENT_FUNDS:{"available": -250})", "Insufficient wallet balance. Available credit: ₦-250"},
    {R"(INSUFFICIENT_FUNDS:{"available": "x"})", "Insufficient wallet balance. Available credit: ₦0"},
    {R"(INSUFFICIENT_FUNDS:[1])", "Insufficient wallet balance. Available credit: ₦0"},
    // A marker without JSON after it falls through to the other words.
    {"INSUFFICIENT_FUNDS: BILLING_ACCOUNT_NOT_FOUND", "Billing account not found"},
    {"BILLING_ACCOUNT_CLOSED: this wallet is closed",
     "This wallet is closed. Reopen it before charging it or taking money into it."},
    {"BILLING_ACCOUNT_NOT_FOUND", "Billing account not found"},
    {"EMPTY_CHARGE_ROW", "EMPTY_CHARGE_ROW"},
    {"WALLET_CHARGE_UNDEBITED: a charge paid from a wallet takes its amount from it in the same statement "
     "(log_external_department_charge)",
     "This charge was not taken from the wallet, so it was not recorded. Charge it again from the wallet."},
};

TEST(WalletMoneyError, WordsTheSchemasRefusalsAsTheDeskShowsThem) {
  for (const auto& c : kMoneyErrors) {
    auto error = money_db_error(refusal(c.message));
    EXPECT_EQ(error.code, ErrorCode::WalletRefused) << c.message;
    EXPECT_EQ(detail(error), c.detail) << c.message;
  }
}

TEST(WalletMoneyError, AFailureWithoutADatabaseMessageIsLoggedAndRefused) {
  testing::LogCapture log;
  auto error = money_db_error(db::DbError{db::kConnectionFailure, "server closed the connection", false});
  EXPECT_EQ(error.serialize(), R"({"code":"WalletRefused","detail":"Failed to log external charge"})");
  EXPECT_EQ(log.count("wallet: charge failed: server closed the connection"), 1) << log.text();
}

TEST(WalletDbError, PassesTheDatabasesOwnRefusalAndHidesEverythingElse) {
  testing::LogCapture log;
  auto refused = db_refusal(ErrorCode::WalletRefused,
                            refusal("BILLING_ACCOUNT_HAS_HISTORY: a wallet with transactions can only be closed"));
  EXPECT_EQ(
      refused.serialize(),
      R"({"code":"WalletRefused","detail":"BILLING_ACCOUNT_HAS_HISTORY: a wallet with transactions can only be closed"})");
  EXPECT_EQ(log.count("wallet: refused: BILLING_ACCOUNT_HAS_HISTORY: a wallet with transactions can only be closed"), 1)
      << log.text();
  auto lost =
      db_refusal(ErrorCode::WalletRefused, db::DbError{db::kConnectionFailure, "server closed the connection", false});
  EXPECT_EQ(lost.serialize(), R"({"code":"Internal","detail":null})");
}

TEST(WalletAuditMoney, IsNairaAsAJsonNumber) {
  const std::pair<api::rules::Kobo, std::string_view> cases[] = {
      {150050, "1500.5"}, {1005, "10.05"}, {-250000, "-2500"}, {0, "0"}, {1, "0.01"}};
  for (const auto& [kobo, json] : cases) EXPECT_EQ(api::json::to_json(audit_money(kobo)), json) << kobo;
}

}  // namespace
}  // namespace zizo::server::desk::wallet
