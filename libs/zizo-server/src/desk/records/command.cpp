#include "frame.hpp"
#include "records.hpp"

#include "zizo/server/caller.hpp"
#include "zizo/server/desk/audit_actor.hpp"

#include <boost/describe/class.hpp>

#include <type_traits>

namespace zizo::server::desk {
namespace {

namespace wire = api::desk::records;
namespace command = api::desk::records::records_command;
using Reply = std::expected<wire::RecordsReply, ApiError>;

constexpr std::string_view kRole = "select role from profiles where id = auth.uid()";

struct RoleRow {
  std::optional<std::string> role;
};
BOOST_DESCRIBE_STRUCT(RoleRow, (), (role))

const ApiError kNotAllowed{ErrorCode::NotAllowed, std::nullopt};

// The export holds all of the clinic's data: administrators only, and never
// a support session (whose member is one of them): support reads and helps,
// it does not carry the clinic's records away.
std::expected<void, ApiError> administrator_only(Context& ctx) {
  if (help_claim(ctx.caller)) return std::unexpected(kNotAllowed);
  auto row = ctx.tx.one_or_none<RoleRow>(kRole);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  if (!*row || (*row)->role != "admin") return std::unexpected(kNotAllowed);
  return {};
}

}  // namespace

Reply run(Context& ctx, const wire::RecordsCommand& records_command) {
  auto actor = audit_actor(ctx.tx, ctx.user_id);
  if (!actor) return std::unexpected(std::move(actor.error()));
  return std::visit(
      [&](const auto& variant) -> Reply {
        using V = std::remove_cvref_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, command::WriteOff>) {
          return records::write_off(ctx.tx, *actor, variant.write_off);
        } else if constexpr (std::is_same_v<V, command::ReverseWriteOff>) {
          return records::reverse_write_off(ctx.tx, *actor, variant);
        } else if constexpr (std::is_same_v<V, command::EditPatient>) {
          return records::edit_patient(ctx.tx, *actor, variant.edit, ctx.config.clock());
        } else if constexpr (std::is_same_v<V, command::LogCall>) {
          return records::log_call(ctx.tx, *actor, variant.call, ctx.config.clock());
        } else if constexpr (std::is_same_v<V, command::Remind>) {
          return records::remind(ctx.tx, *actor, variant, ctx.config.clock());
        } else {
          static_assert(std::is_same_v<V, command::Export>);
          if (auto allowed = administrator_only(ctx); !allowed) return std::unexpected(allowed.error());
          return records::export_data(ctx.tx, *actor, ctx.config.clock(), ctx.data_file);
        }
      },
      static_cast<const wire::RecordsCommand::variant&>(records_command));
}

}  // namespace zizo::server::desk
