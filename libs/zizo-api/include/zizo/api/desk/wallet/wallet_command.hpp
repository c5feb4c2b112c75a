#pragma once
// WalletCommand: the changes of the clinic's wallets (the member "wallet" of a
// desk command). Reading checks the shape only: texts are kept as sent, empty
// ones included, and amounts may be any signed 64-bit number; the handlers
// judge the content. Every member is required except the wallet of a link;
// members a variant or record does not know are skipped.

#include "zizo/api/rules/money.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zizo::api::desk::wallet {

// A new owner or a dependant, as the desk typed them.
struct Person {
  static constexpr std::string_view json_name = "Person";
  std::string first_name;
  std::string surname;
  std::string middle_name;
  std::string age;  // as typed, not a number
  std::string sex;
  std::string phone;
  std::string address;
  bool operator==(const Person&) const = default;
};
BOOST_DESCRIBE_STRUCT(Person, (), (first_name, surname, middle_name, age, sex, phone, address))

// A wallet to open. `owner_id`, `new_owner` and `dependants` are all sent
// whatever `owner_is_new` says.
struct NewAccount {
  static constexpr std::string_view json_name = "NewAccount";
  std::string name;
  std::string kind;
  rules::Kobo credit_limit = 0;
  rules::Kobo initial_deposit = 0;
  std::string method;
  std::string owner_id;
  bool owner_is_new = false;
  Person new_owner;
  std::vector<Person> dependants;
  bool operator==(const NewAccount&) const = default;
};
BOOST_DESCRIBE_STRUCT(NewAccount, (),
                      (name, kind, credit_limit, initial_deposit, method, owner_id, owner_is_new, new_owner,
                       dependants))

namespace wallet_command {

struct OpenAccount {
  static constexpr std::string_view tag = "open_account";
  static constexpr std::string_view json_name = "OpenAccount";
  NewAccount account;
  bool operator==(const OpenAccount&) const = default;
};
BOOST_DESCRIBE_STRUCT(OpenAccount, (), (account))

struct Deposit {
  static constexpr std::string_view tag = "deposit";
  static constexpr std::string_view json_name = "Deposit";
  std::string account_id;
  rules::Kobo amount = 0;
  std::string notes;
  std::string method;  // cash, pos, transfer ... as the desk sends it
  bool operator==(const Deposit&) const = default;
};
BOOST_DESCRIBE_STRUCT(Deposit, (), (account_id, amount, notes, method))

// Another department's charge; paid from the wallet only when `method` is
// exactly "wallet".
struct Charge {
  static constexpr std::string_view tag = "charge";
  static constexpr std::string_view json_name = "Charge";
  std::string account_id;
  std::string patient_id;  // a patients row's id as decimal text
  std::string department;
  std::string receipt_number;
  rules::Kobo amount = 0;
  std::string method;
  std::string description;
  bool operator==(const Charge&) const = default;
};
BOOST_DESCRIBE_STRUCT(Charge, (), (account_id, patient_id, department, receipt_number, amount, method, description))

struct Reverse {
  static constexpr std::string_view tag = "reverse";
  static constexpr std::string_view json_name = "Reverse";
  std::string transaction_id;  // a billing_ledger_transactions id
  std::string reason;
  bool operator==(const Reverse&) const = default;
};
BOOST_DESCRIBE_STRUCT(Reverse, (), (transaction_id, reason))

struct SetCreditLimit {
  static constexpr std::string_view tag = "set_credit_limit";
  static constexpr std::string_view json_name = "SetCreditLimit";
  std::string account_id;
  std::int64_t limit = 0;  // whole naira, unlike every other amount here
  bool operator==(const SetCreditLimit&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetCreditLimit, (), (account_id, limit))

struct Upgrade {
  static constexpr std::string_view tag = "upgrade";
  static constexpr std::string_view json_name = "Upgrade";
  std::string account_id;
  bool operator==(const Upgrade&) const = default;
};
BOOST_DESCRIBE_STRUCT(Upgrade, (), (account_id))

struct Link {
  static constexpr std::string_view tag = "link";
  static constexpr std::string_view json_name = "Link";
  std::vector<std::int64_t> visit_ids;  // patients ids, repeats kept
  std::optional<std::string> account_id;
  bool operator==(const Link&) const = default;
};
BOOST_DESCRIBE_STRUCT(Link, (), (visit_ids, account_id))

struct RegisterDependant {
  static constexpr std::string_view tag = "register_dependant";
  static constexpr std::string_view json_name = "RegisterDependant";
  std::string account_id;
  Person person;
  bool operator==(const RegisterDependant&) const = default;
};
BOOST_DESCRIBE_STRUCT(RegisterDependant, (), (account_id, person))

struct Close {
  static constexpr std::string_view tag = "close";
  static constexpr std::string_view json_name = "Close";
  std::string account_id;
  std::string reason;
  bool operator==(const Close&) const = default;
};
BOOST_DESCRIBE_STRUCT(Close, (), (account_id, reason))

struct Reopen {
  static constexpr std::string_view tag = "reopen";
  static constexpr std::string_view json_name = "Reopen";
  std::string account_id;
  bool operator==(const Reopen&) const = default;
};
BOOST_DESCRIBE_STRUCT(Reopen, (), (account_id))

struct Delete {
  static constexpr std::string_view tag = "delete";
  static constexpr std::string_view json_name = "Delete";
  std::string account_id;
  std::string reason;
  bool operator==(const Delete&) const = default;
};
BOOST_DESCRIBE_STRUCT(Delete, (), (account_id, reason))

struct SendStatement {
  static constexpr std::string_view tag = "send_statement";
  static constexpr std::string_view json_name = "SendStatement";
  std::string account_id;
  bool operator==(const SendStatement&) const = default;
};
BOOST_DESCRIBE_STRUCT(SendStatement, (), (account_id))

}  // namespace wallet_command

// The tag "wallet_command" names the variant by wire name or by its number in
// this list.
struct WalletCommand : std::variant<wallet_command::OpenAccount, wallet_command::Deposit, wallet_command::Charge,
                                    wallet_command::Reverse, wallet_command::SetCreditLimit, wallet_command::Upgrade,
                                    wallet_command::Link, wallet_command::RegisterDependant, wallet_command::Close,
                                    wallet_command::Reopen, wallet_command::Delete, wallet_command::SendStatement> {
  using variant::variant;
  static constexpr std::string_view json_name = "WalletCommand";
  static constexpr std::string_view json_tag = "wallet_command";
};

}  // namespace zizo::api::desk::wallet
