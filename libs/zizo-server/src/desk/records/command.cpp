#include "frame.hpp"
#include "records.hpp"

#include "zizo/server/caller.hpp"

#include <boost/describe/class.hpp>

#include <utility>

namespace zizo::server::desk {
namespace {

namespace wire = api::desk::records;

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

RecordsReplied run(Context& ctx, const records_command::WriteOff& command) {
  auto actor = ctx.actor();
  if (!actor) return std::unexpected(std::move(actor.error()));
  return records::write_off(ctx.tx, *actor, ctx.now(), command.write_off);
}

RecordsReplied run(Context& ctx, const records_command::ReverseWriteOff& command) {
  auto actor = ctx.actor();
  if (!actor) return std::unexpected(std::move(actor.error()));
  return records::reverse_write_off(ctx.tx, *actor, ctx.now(), command);
}

RecordsReplied run(Context& ctx, const records_command::EditPatient& command) {
  auto actor = ctx.actor();
  if (!actor) return std::unexpected(std::move(actor.error()));
  return records::edit_patient(ctx.tx, *actor, command.edit, ctx.now());
}

RecordsReplied run(Context& ctx, const records_command::LogCall& command) {
  auto actor = ctx.actor();
  if (!actor) return std::unexpected(std::move(actor.error()));
  return records::log_call(ctx.tx, *actor, command.call, ctx.now());
}

RecordsReplied run(Context& ctx, const records_command::Remind& command) {
  auto actor = ctx.actor();
  if (!actor) return std::unexpected(std::move(actor.error()));
  return records::remind(ctx.tx, *actor, command, ctx.now());
}

RecordsReplied run(Context& ctx, const records_command::Export&) {
  auto actor = ctx.actor();
  if (!actor) return std::unexpected(std::move(actor.error()));
  if (auto allowed = administrator_only(ctx); !allowed) return std::unexpected(allowed.error());
  return records::export_data(ctx.tx, *actor, ctx.now(), ctx.data_file);
}

}  // namespace zizo::server::desk
