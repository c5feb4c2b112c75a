#include "reads.hpp"
#include "records.hpp"

#include <type_traits>
#include <utility>

namespace zizo::server::desk {
namespace {

namespace wire = api::desk::records;
namespace answer = api::desk::records::records_answer;
using Answer = std::expected<wire::RecordsAnswer, ApiError>;

template <class Variant, class Read>
Answer answered(Read&& read) {
  auto value = std::forward<Read>(read);
  if (!value) return std::unexpected(std::move(value.error()));
  return Variant{std::move(*value)};
}

}  // namespace

Answer run(Context& ctx, const wire::RecordsQuery& query) {
  return std::visit(
      [&](const auto& variant) -> Answer {
        using V = std::remove_cvref_t<decltype(variant)>;
        namespace q = wire::records_query;
        if constexpr (std::is_same_v<V, q::Debtors>) {
          return answered<answer::Debtors>(records::debtors(ctx.tx, variant.since));
        } else if constexpr (std::is_same_v<V, q::Discounts>) {
          return answered<answer::Discounts>(records::discounts(ctx.tx, variant.since));
        } else if constexpr (std::is_same_v<V, q::Approvers>) {
          return answered<answer::Approvers>(records::approvers(ctx.tx));
        } else if constexpr (std::is_same_v<V, q::Patients>) {
          return answered<answer::Patients>(records::list_patients(ctx.tx, variant.filter));
        } else if constexpr (std::is_same_v<V, q::Audit>) {
          return answered<answer::Audit>(records::audit_log(ctx.tx, variant.filter));
        } else if constexpr (std::is_same_v<V, q::BackupStatus>) {
          // Backups of the clinic are the cloud's on every server.
          return answer::BackupStatus{"cloud"};
        } else {
          static_assert(std::is_same_v<V, q::ReminderOffered>);
          return answered<answer::ReminderOffered>(records::reminder_offered(ctx.tx));
        }
      },
      static_cast<const wire::RecordsQuery::variant&>(query));
}

}  // namespace zizo::server::desk
