#include "accounts.hpp"
#include "frame.hpp"
#include "wallet.hpp"

#include "zizo/api/rules/names.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <type_traits>

namespace zizo::server::desk {
namespace {

namespace command = api::desk::wallet::wallet_command;

// The statement has no table of its own, so it gives one row; a caller of no
// clinic reads a null clinic.
constexpr std::string_view kCaller = R"sql(
  select get_my_org_id()::text as org_id, (select full_name from profiles where id = auth.uid()) as full_name
)sql";

struct CallerRow {
  std::optional<std::string> org_id;
  std::optional<std::string> full_name;
};
BOOST_DESCRIBE_STRUCT(CallerRow, (), (org_id, full_name))

std::expected<wallet::WalletCaller, ApiError> caller_of(Context& ctx) {
  auto row = ctx.tx.one_or_none<CallerRow>(kCaller);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  if (!*row || !(*row)->org_id) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  std::optional<std::string> name;
  if ((*row)->full_name) {
    auto tidied = api::rules::tidy_name(*(*row)->full_name);
    if (!tidied.empty()) name = std::move(tidied);
  }
  return wallet::WalletCaller{ctx.user_id, std::move(*(*row)->org_id), std::move(name)};
}

}  // namespace

wallet::Reply run(Context& ctx, const api::desk::wallet::WalletCommand& wallet_command) {
  auto caller = caller_of(ctx);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return std::visit(
      [&](const auto& variant) -> wallet::Reply {
        using V = std::remove_cvref_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, command::OpenAccount>) {
          return wallet::open_account(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Deposit>) {
          return wallet::deposit(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Charge>) {
          return wallet::charge(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Reverse>) {
          return wallet::reverse(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::SetCreditLimit>) {
          return wallet::set_credit_limit(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Upgrade>) {
          return wallet::upgrade(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Link>) {
          return wallet::link(ctx.tx, variant);
        } else if constexpr (std::is_same_v<V, command::RegisterDependant>) {
          return wallet::register_dependant(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Close>) {
          return wallet::close(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Reopen>) {
          return wallet::reopen(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Delete>) {
          return wallet::delete_account(ctx.tx, *caller, variant);
        } else {
          static_assert(std::is_same_v<V, command::SendStatement>, "every wallet command has its arm");
          return wallet::send_statement(ctx.tx, *caller, variant);
        }
      },
      static_cast<const api::desk::wallet::WalletCommand::variant&>(wallet_command));
}

}  // namespace zizo::server::desk
