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
  return records::write_off(ctx, command.write_off);
}

RecordsReplied run(Context& ctx, const records_command::ReverseWriteOff& command) {
  return records::reverse_write_off(ctx, command);
}

RecordsReplied run(Context& ctx, const records_command::EditPatient& command) {
  return records::edit_patient(ctx, command.edit);
}

RecordsReplied run(Context& ctx, const records_command::LogCall& command) {
  return records::log_call(ctx, command.call);
}

RecordsReplied run(Context& ctx, const records_command::Remind& command) { return records::remind(ctx, command); }

RecordsReplied run(Context& ctx, const records_command::Export&) {
  auto actor = ctx.actor();
  if (!actor) return std::unexpected(std::move(actor.error()));
  if (auto allowed = administrator_only(ctx); !allowed) return std::unexpected(allowed.error());
  return records::export_data(ctx);
}

}  // namespace zizo::server::desk
