#include "read.hpp"
#include "wallet.hpp"

#include "../answered.hpp"

#include <type_traits>
#include <utility>

namespace zizo::server::desk {
namespace {

namespace wire = api::desk::wallet;
namespace answer = api::desk::wallet::wallet_answer;
using Answer = std::expected<wire::WalletAnswer, ApiError>;

}  // namespace

Answer run(Context& ctx, const wire::WalletQuery& query) {
  return std::visit(
      [&](const auto& variant) -> Answer {
        using V = std::remove_cvref_t<decltype(variant)>;
        namespace q = wire::wallet_query;
        if constexpr (std::is_same_v<V, q::Desk>) {
          return answered<answer::Desk>(wallet::read_desk(ctx.tx, variant.since));
        } else if constexpr (std::is_same_v<V, q::Ledger>) {
          return answered<answer::Ledger>(wallet::read_ledger(ctx.tx, variant.account_id));
        } else if constexpr (std::is_same_v<V, q::WhatsApp>) {
          return answered<answer::WhatsApp>(wallet::statement_offered(ctx.tx));
        } else {
          static_assert(std::is_same_v<V, q::Request>);
          auto request = wallet::read_request(ctx.tx, variant.id);
          if (!request) return std::unexpected(std::move(request.error()));
          return std::move(*request);
        }
      },
      static_cast<const wire::WalletQuery::variant&>(query));
}

}  // namespace zizo::server::desk
