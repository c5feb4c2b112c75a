#include "frame.hpp"
#include "wallet.hpp"

#include "../not_served.hpp"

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
        if constexpr (std::is_same_v<V, command::Deposit>) {
          return wallet::deposit(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Charge>) {
          return wallet::charge(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Reverse>) {
          return wallet::reverse(ctx.tx, *caller, variant);
        } else {
          // Opening, the account changes and statements come with their own handlers.
          return std::unexpected(not_served(V::tag));
        }
      },
      static_cast<const api::desk::wallet::WalletCommand::variant&>(wallet_command));
}

}  // namespace zizo::server::desk
