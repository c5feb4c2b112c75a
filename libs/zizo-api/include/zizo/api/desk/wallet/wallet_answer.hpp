#pragma once
// WalletAnswer: the wallet desk, a wallet's ledger, whether statements can go
// out over WhatsApp, and the state of one WhatsApp request.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/api/desk/wallet/account.hpp"
#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::wallet {

// A visit as the wallet desk lists it.
struct Visit {
  std::int64_t id = 0;
  std::string slip_number;  // empty when none
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::optional<std::string> phone;
  std::optional<std::string> mrn;
  std::optional<std::string> billing_account_id;  // the wallet it is charged to
  std::optional<std::string> payment_method;
  std::string registered_at;  // offset form; empty when unset
  std::optional<std::string> profile_uuid;
  std::optional<std::int64_t> profile_id;
};
BOOST_DESCRIBE_STRUCT(Visit, (),
                      (id, slip_number, first_name, middle_name, surname, phone, mrn, billing_account_id,
                       payment_method, registered_at, profile_uuid, profile_id))

// The signed-in user as the wallet desk needs it; not the query's six-member user.
struct Me {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> role;
};
BOOST_DESCRIBE_STRUCT(Me, (), (id, full_name, role))

struct Desk {
  std::vector<Account> accounts;
  std::vector<Visit> owners;    // the visits that own the listed wallets
  std::vector<Visit> patients;  // registered, or with a test completed, since the asked time
  std::vector<Visit> linked;    // charged to a wallet
  Me me;
  visit::ResultClinic clinic;
};
BOOST_DESCRIBE_STRUCT(Desk, (), (accounts, owners, patients, linked, me, clinic))

// One ledger transaction.
struct Entry {
  std::string id;
  std::string billing_account_id;
  std::string kind;        // as stored
  rules::Kobo amount = 0;  // signed as stored
  std::string description;
  std::optional<std::string> reference_id;  // a reversal: the transaction it reverses
  std::optional<std::string> payment_method;
  std::optional<std::string> created_by;
  std::string created_at;  // offset form; empty when unset
};
BOOST_DESCRIBE_STRUCT(Entry, (),
                      (id, billing_account_id, kind, amount, description, reference_id, payment_method, created_by,
                       created_at))

namespace wallet_answer {

struct Desk {
  static constexpr std::string_view tag = "desk";
  wallet::Desk desk;
};
BOOST_DESCRIBE_STRUCT(Desk, (), (desk))

struct Ledger {
  static constexpr std::string_view tag = "ledger";
  std::vector<Entry> entries;  // newest first
};
BOOST_DESCRIBE_STRUCT(Ledger, (), (entries))

// The clinic's WhatsApp account is connected and its statement template approved.
struct WhatsApp {
  static constexpr std::string_view tag = "whats_app";
  bool statement = false;
};
BOOST_DESCRIBE_STRUCT(WhatsApp, (), (statement))

struct Request {
  static constexpr std::string_view tag = "request";
  std::optional<std::string> status;
  std::optional<std::string> result;
};
BOOST_DESCRIBE_STRUCT(Request, (), (status, result))

}  // namespace wallet_answer

struct WalletAnswer
    : std::variant<wallet_answer::Desk, wallet_answer::Ledger, wallet_answer::WhatsApp, wallet_answer::Request> {
  using variant::variant;
  static constexpr std::string_view json_tag = "wallet_answer";
};

}  // namespace zizo::api::desk::wallet
