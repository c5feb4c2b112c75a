/*
 * Each outcome is a described record with its own tag, and the variant at the end joins them into
 * one tagged union.
 */
#pragma once
// WalletReply: what a wallet command answers.

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>
#include <variant>

#include "zizo/api/desk/wallet/account.hpp"

namespace zizo::api::desk::wallet {

namespace wallet_reply {

struct Done {
  static constexpr std::string_view tag = "done";
};
BOOST_DESCRIBE_STRUCT(Done, (), ())

struct Account {
  static constexpr std::string_view tag = "account";
  // Qualified because plain Account here would name the enclosing, still incomplete struct.
  wallet::Account account;
};
BOOST_DESCRIBE_STRUCT(Account, (), (account))

struct Requested {
  static constexpr std::string_view tag = "requested";
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Requested, (), (id))

}  // namespace wallet_reply

// Default construction gives Done, the first alternative. Without json_name, json::read cannot be
// instantiated for it.
struct WalletReply : std::variant<wallet_reply::Done, wallet_reply::Account, wallet_reply::Requested> {
  using variant::variant;
  static constexpr std::string_view json_tag = "wallet_reply";
};

}  // namespace zizo::api::desk::wallet
