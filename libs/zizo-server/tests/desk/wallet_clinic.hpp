#pragma once
// A clinic as the wallet tests meet it: a named and an unnamed receptionist,
// a person of no clinic, visits and wallets of each kind with the balance and
// credit limit a test needs, and the rows the wallet commands leave.

#include "desk_server.hpp"

#include "zizo/api/json/value.hpp"
#include "zizo/api/json/write.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::server::desk::test_support {

class WalletClinic {
 public:
  explicit WalletClinic(std::string_view name = "Ostrel Diagnostics")
      : db_(DeskDb::shared()),
        org(db_.clinic(name)),
        reception(db_.person(org, "reception", "  tunde   bello ")),
        unnamed(db_.person(org, "reception", "   ")) {}

  DeskDb& db() { return db_; }

  // A visit of this clinic; returns its id.
  std::string visit(std::string_view registered_at = "2025-01-31T08:00:00Z", std::string_view wallet = "") {
    // A range of its own, apart from the other fixtures' ids.
    auto id =
        db_.value("select coalesce(max(id), 3000000) + 1 from public.patients where id between 3000000 and 3999999");
    auto made = db_.sql(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " registered_at, billing_account_id, payment_method)"
        " values ($1::bigint, $2, 'S-' || $1, 'Ada', 'Obi', '34y', 'F', '08031234567', $3::timestamptz, $4::uuid,"
        " case when $4 is null then 'cash' else 'wallet' end)",
        id, sdb::uuid(org), std::string(registered_at),
        wallet.empty() ? sdb::null(sdb::Type::Text) : sdb::Param{std::string(wallet), sdb::Type::Text});
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

  // A wallet of this clinic owned by a new visit; balance and limit in naira
  // as stored. Returns its id.
  std::string wallet(std::string_view kind = "individual", std::string_view balance = "0",
                     std::string_view credit_limit = "0", std::string_view name = "Okafor family") {
    auto owner = visit();
    auto id = db_.new_uuid();
    auto made = db_.sql(
        "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, credit_limit,"
        " type) values ($1, $2, $3, $4::bigint, $5::numeric, $6::numeric, $7)",
        sdb::uuid(id), sdb::uuid(org), std::string(name), owner, std::string(balance), std::string(credit_limit),
        std::string(kind));
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

  // Runs a statement as the superuser; the test fails when it does.
  template <class... Args>
  void run(std::string_view sql, Args&&... args) {
    auto done = db_.sql(sql, std::forward<Args>(args)...);
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message);
  }

  void close(const std::string& wallet) {
    auto closed =
        db_.sql("update public.billing_accounts set balance = 0, closed_at = now() where id = $1", sdb::uuid(wallet));
    EXPECT_TRUE(closed) << closed.error().message;
  }

  // The wallet's balance in kobo, as text.
  std::string balance(const std::string& wallet) {
    return db_.value("select round(balance * 100)::bigint from public.billing_accounts where id = $1",
                     sdb::uuid(wallet));
  }

  // The balance a wallet's ledger adds up to, in kobo, as text.
  std::string ledger_sum(const std::string& wallet) {
    return db_.value(
        "select coalesce(round(sum(amount) * 100)::bigint, 0) from public.billing_ledger_transactions"
        " where billing_account_id = $1",
        sdb::uuid(wallet));
  }

  std::string value(std::string_view sql) { return db_.value(sql, sdb::uuid(org)); }

  // How many rows of this clinic the table holds, as text; `table` is a fixed name.
  std::string rows(std::string_view table) {
    return value(fmt::format("select count(*) from public.{} where organization_id = $1", table));
  }

 private:
  DeskDb& db_;

 public:
  std::string org;
  std::string reception;  // "Tunde Bello" once tidied
  std::string unnamed;    // a name of white space only
};

inline std::string wallet_command_body(api::json::Object wallet) {
  return api::json::to_json(api::json::Value(api::json::Object{{"command", "wallet"}, {"wallet", std::move(wallet)}}));
}

inline std::string wallet_query_body(api::json::Object wallet) {
  return api::json::to_json(api::json::Value(api::json::Object{{"query", "wallet"}, {"wallet", std::move(wallet)}}));
}

inline std::string deposit_body(std::string_view wallet, std::int64_t kobo, std::string_view notes = "",
                                std::string_view method = "cash") {
  return wallet_command_body(
      {{"wallet_command", "deposit"}, {"account_id", wallet}, {"amount", kobo}, {"notes", notes}, {"method", method}});
}

inline std::string charge_body(std::string_view wallet, std::string_view visit, std::int64_t kobo,
                               std::string_view method = "wallet", std::string_view department = "pharmacy",
                               std::string_view receipt = "R-1042", std::string_view description = "") {
  return wallet_command_body({{"wallet_command", "charge"},
                              {"account_id", wallet},
                              {"patient_id", visit},
                              {"department", department},
                              {"receipt_number", receipt},
                              {"amount", kobo},
                              {"method", method},
                              {"description", description}});
}

inline std::string reverse_body(std::string_view entry, std::string_view reason = "wrong patient") {
  return wallet_command_body({{"wallet_command", "reverse"}, {"transaction_id", entry}, {"reason", reason}});
}

inline constexpr std::string_view kWalletDone = R"({"reply":"wallet","wallet":{"wallet_reply":"done"}})";

inline std::string wallet_refused(std::string_view detail) {
  return api::json::to_json(api::json::Value(api::json::Object{{"code", "WalletRefused"}, {"detail", detail}}));
}

// An answer as "status body", so a mismatch shows both.
inline std::string wallet_said(const Answered& answered) {
  return std::to_string(answered.status) + " " + answered.body;
}
inline std::string wallet_said(unsigned status, std::string_view body) {
  return std::to_string(status) + " " + std::string(body);
}

}  // namespace zizo::server::desk::test_support
