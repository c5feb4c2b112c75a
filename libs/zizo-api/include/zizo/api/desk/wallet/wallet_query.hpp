#pragma once
// WalletQuery: what the wallet screens read (the member "wallet" of a desk
// query): the wallet desk, one wallet's ledger, whether statements can go out
// over WhatsApp, and the state of one WhatsApp request. Texts are kept as
// sent; whether they are timestamps or ids is the read's to judge. Members a
// variant does not know are skipped.

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::wallet {

namespace wallet_query {

struct Desk {
  static constexpr std::string_view tag = "desk";
  static constexpr std::string_view json_name = "Desk";
  std::string since;  // visits registered or with a test completed since then
  bool operator==(const Desk&) const = default;
};
BOOST_DESCRIBE_STRUCT(Desk, (), (since))

struct Ledger {
  static constexpr std::string_view tag = "ledger";
  static constexpr std::string_view json_name = "Ledger";
  std::string account_id;  // a billing_accounts id (a UUID as text)
  bool operator==(const Ledger&) const = default;
};
BOOST_DESCRIBE_STRUCT(Ledger, (), (account_id))

struct WhatsApp {
  static constexpr std::string_view tag = "whats_app";
  static constexpr std::string_view json_name = "WhatsApp";
  bool operator==(const WhatsApp&) const = default;
};
BOOST_DESCRIBE_STRUCT(WhatsApp, (), ())

struct Request {
  static constexpr std::string_view tag = "request";
  static constexpr std::string_view json_name = "Request";
  std::string id;  // a whatsapp_requests id (a UUID as text)
  bool operator==(const Request&) const = default;
};
BOOST_DESCRIBE_STRUCT(Request, (), (id))

}  // namespace wallet_query

// The tag "wallet_query" names the variant by wire name or by its number in
// this list.
struct WalletQuery
    : std::variant<wallet_query::Desk, wallet_query::Ledger, wallet_query::WhatsApp, wallet_query::Request> {
  using variant::variant;
  static constexpr std::string_view json_name = "WalletQuery";
  static constexpr std::string_view json_tag = "wallet_query";
};

}  // namespace zizo::api::desk::wallet
